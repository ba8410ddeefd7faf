#pragma once
// The set-up the tests in a private X session share: a fresh folder of the test's own for
// what the programs it starts write, those programs ended after it, and their output
// shown when it fails.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <list>
#include <string>

#include "tests/integration/shell/x_session.hpp"

namespace tevu::xtest {

class SessionTest : public ::testing::Test {
protected:
    // The folder is tevu-<area>-<pid>-<test>; `session` is what session-run needs for it.
    SessionTest(std::string area, std::string session) : area_(std::move(area)), session_(std::move(session)) {}

    std::filesystem::path dir;
    std::string output_path;
    std::list<Child> children;  // stable addresses: tests hold references

    void SetUp() override {
        ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under tests/support/session-run " << session_;
        dir =
            std::filesystem::temp_directory_path() / ("tevu-" + area_ + "-" + std::to_string(::getpid()) + "-" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        output_path = (dir / "output.txt").string();
    }

    void TearDown() override {
        children.clear();
        if (HasFailure()) std::cerr << failure_report();
        std::filesystem::remove_all(dir);
    }

    virtual std::string failure_report() { return "application output:\n" + read_file(output_path) + "\n"; }

private:
    std::string area_, session_;
};

}  // namespace tevu::xtest
