// Updates that are ended part way: by SIGTERM, which the update answers by removing its
// staging folder before the process ends, and by SIGKILL, whose leftover the next start
// sweeps away.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <utime.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "tests/fakes/release_fixture.hpp"
#include "updater/install.hpp"

extern char** environ;

namespace fs = std::filesystem;
using namespace tevu;
using namespace std::chrono_literals;

namespace {

class Interrupted : public fakes::ReleaseFixture {
protected:
    test::TempHome home;  // the probe's too
    // The probe's one pass, its download held up by a server that trickles the bundle.
    pid_t start_pass() {
        server.serve_trickle("/bundle.tar.gz", bundle, 200ms);
        std::vector<std::string> argv = {TEVU_UPDATE_PASS_PROBE, app.string(), server.url("/desktop/latest.json"),
                                         key->public_key_b64(), "0.3.7"};
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        pid_t pid = -1;
        EXPECT_EQ(posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ), 0);
        return pid;
    }
    // The staging folders beside the install folder.
    std::vector<fs::path> staging() const {
        std::vector<fs::path> out;
        for (const auto& e : fs::directory_iterator(apps))
            if (e.path().filename().string().starts_with(".tevu.update-")) out.push_back(e.path());
        return out;
    }
    template <class F>
    static bool wait_until(std::chrono::seconds limit, F done) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }
    // The child's wait status, or none when it did not end within the limit (it is killed).
    static std::optional<int> ended(pid_t pid, std::chrono::seconds limit) {
        int status = 0;
        if (wait_until(limit, [&] { return ::waitpid(pid, &status, WNOHANG) == pid; })) return status;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return std::nullopt;
    }
};

}  // namespace

TEST_F(Interrupted, SigtermDuringTheDownloadEndsTheProcessWithoutLeavingItsFolder) {
    publish("0.3.8");
    const auto before = fakes::list_folder(apps);
    const pid_t pid = start_pass();
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(wait_until(30s, [&] { return !staging().empty() && server.hits("/bundle.tar.gz") > 0; }))
        << "the download never began";
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    const auto status = ended(pid, 60s);
    ASSERT_TRUE(status) << "the process did not end";
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM) << "wait status " << *status;
    EXPECT_TRUE(staging().empty()) << staging().front();
    EXPECT_EQ(fakes::list_folder(apps), before) << "the install is as it was";
}

TEST_F(Interrupted, WhatAKilledUpdateLeftIsSweptAtTheNextStart) {
    publish("0.3.8");
    const pid_t pid = start_pass();
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(wait_until(30s, [&] { return !staging().empty() && server.hits("/bundle.tar.gz") > 0; }));
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    ASSERT_TRUE(ended(pid, 30s));
    ASSERT_EQ(staging().size(), 1u) << "killed outright, the update could not clean up";

    // Left by versions that did not name their process: swept once older than any update runs.
    const fs::path old_unnamed = apps / ".tevu.update-Ab3dE9";
    const fs::path new_unnamed = apps / ".tevu.update-Qx7pL2";
    // A live process's update, and another folder's, are left alone.
    const fs::path live = apps / (".tevu.update-" + std::to_string(::getppid()) + "-Zz9Yy8");
    const fs::path others = apps / ".other.update-1-Ab3dE9";
    for (const auto& folder : {old_unnamed, new_unnamed, live, others})
        fakes::write_file(folder / "bundle.tar.gz", "x");
    const auto two_hours_ago = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() - 2h);
    const utimbuf times{two_hours_ago, two_hours_ago};
    ASSERT_EQ(::utime(old_unnamed.c_str(), &times), 0);

    server.serve("/desktop/latest.json", 204, "");
    auto updater = updater::Updater::create({{server.url("/desktop/latest.json")}, key->public_key_b64(), "0.3.7", app},
                                            fakes::test_fetcher());
    ASSERT_TRUE(updater) << updater.error();
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(apps)) left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    std::vector<std::string> kept = {others.filename().string(), new_unnamed.filename().string(),
                                     live.filename().string(), "tevu"};
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(left, kept);
    EXPECT_EQ(fakes::read_file(app / "version"), "0.3.7");
}
