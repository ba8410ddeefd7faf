/*
 * Writes through the diagnostic log and the panic hook, then reads the files back from a temporary
 * home. The fixture fixes the expected log path before a test changes the environment, so the
 * checks still look in the original place. Stamps are compared with clock readings taken around
 * the calls. Paths that end the process run in a child, and its log file is read by the parent
 * afterwards.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>

#include "platform/diag_log.hpp"
#include "tests/support/temp_home.hpp"

namespace fs = std::filesystem;
using namespace tevu;

namespace {

class DiagLog : public ::testing::Test {
protected:
    tevu::test::TempHome temp;
    fs::path home = temp.home();
    fs::path log = temp.file("panic.log");

    std::string read_log() const { return tevu::test::slurp(log).value_or(""); }
    // Whole seconds, cut the same way before and after the calls, so a clock tick between them
    // still leaves the stamp in range.
    static long long now() {
        return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    }
    // Checks "[t] rest" with t within the call's second(s).
    static void expect_line(const std::string& line, long long before, long long after, const std::string& rest) {
        std::smatch m;
        // The class [\s\S] is needed because a dot does not match a newline, and a message may
        // span lines. A failed ASSERT leaves only this helper, not the calling test.
        ASSERT_TRUE(std::regex_match(line, m, std::regex(R"(\[(\d+)\] ([\s\S]*))"))) << line;
        EXPECT_GE(std::stoll(m[1]), before);
        EXPECT_LE(std::stoll(m[1]), after);
        EXPECT_EQ(m[2].str(), rest);
    }
};

}  // namespace

TEST_F(DiagLog, WithoutHomeNothingIsCreated) {
    ::unsetenv("HOME");
    log_diag("lost");
    log_eventkit_failure("sync", "lost too");
    EXPECT_TRUE(fs::is_empty(home));
}

TEST_F(DiagLog, CreatesFolderThenAppendsExactLines) {
    auto before = now();
    log_diag("first");
    log_diag("two\nlines");
    log_eventkit_failure("sync", "signed out");
    auto after = now();
    std::string text = read_log();
    auto first_nl = text.find('\n');
    expect_line(text.substr(0, first_nl + 1), before, after, "first\n");
    auto rest = text.substr(first_nl + 1);
    // Searching from 1 skips the second record's own bracket and finds the third's. This works
    // because the message between them holds no bracket.
    auto split = rest.find("[", 1);
    expect_line(rest.substr(0, split), before, after, "two\nlines\n");
    expect_line(rest.substr(split), before, after, "eventkit sync: signed out\n");
}

TEST_F(DiagLog, NeverTruncatesAnExistingFile) {
    fs::create_directories(log.parent_path());
    std::ofstream(log) << "earlier run\n";
    log_diag("later");
    EXPECT_TRUE(read_log().starts_with("earlier run\n["));
}

TEST_F(DiagLog, UnopenableFileIsASilentNoOp) {
    fs::create_directories(log);  // a folder where the file should be
    log_diag("nowhere");
    log_eventkit_failure("sync", "nowhere");
    EXPECT_TRUE(fs::is_directory(log));
    EXPECT_TRUE(fs::is_empty(log));
}

TEST_F(DiagLog, XdgDataHomeWins) {
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    // HOME still names the temporary home, so the missing default file shows which variable took
    // precedence.
    log_diag("here");
    EXPECT_TRUE(fs::exists(home / "data/com.tevu.desktop/panic.log"));
    EXPECT_FALSE(fs::exists(log));
}

TEST_F(DiagLog, PanicTextForm) {
    EXPECT_EQ(panic_text("boom", std::source_location::current()).substr(0, 12), "panicked at ");
    auto text = panic_text("boom", std::source_location::current());
    EXPECT_TRUE(std::regex_match(text, std::regex(R"(panicked at .*diag_log_test\.cpp:\d+:\d+:\nboom)"))) << text;
}

TEST_F(DiagLog, UncaughtPanicReportsToStderrAndLogThenExits101) {
    // The statement runs in a child process, so neither the hook nor the exit reaches the test
    // runner. An exception leaving the noexcept lambda calls std::terminate.
    EXPECT_EXIT(
        {
            install_panic_hook();
            // Escapes uncaught, as from the context thread.
            []() noexcept { panic("context failed"); }();
        },
        ::testing::ExitedWithCode(101),
        R"(^tevu panic: panicked at .*diag_log_test\.cpp:[0-9]+:[0-9]+:
context failed
$)");
    std::string text = read_log();
    EXPECT_TRUE(
        std::regex_match(text, std::regex(R"(\[\d+\] panicked at .*diag_log_test\.cpp:\d+:\d+:\ncontext failed\n)")))
        << text;
}

TEST_F(DiagLog, PanicCaughtByATaskLeavesTheProcessRunning) {
    // What a background task does with its own panic: report it, end alone.
    try {
        panic("task failed");
    } catch (...) {
        // The catch keeps std::terminate from running, so the report has to be made by hand here.
        panic_hook(panic_text_of(std::current_exception()));
    }
    EXPECT_NE(read_log().find("task failed\n"), std::string::npos);
}

TEST_F(DiagLog, TheLogIsKeptUnderOneMebibytePlusOneOldFile) {
    const std::string line(10000, 'l');
    for (int i = 0; i < 330; ++i) {  // about 3.3 MB of lines, both writers
        if (i % 2)
            log_diag(line);
        else
            log_eventkit_failure("sync", line);
    }
    const fs::path old = log.parent_path() / "panic.log.1";
    ASSERT_TRUE(fs::exists(old));
    // A file may pass the limit by one record: the 10,000-byte line plus up to 64 bytes for stamp,
    // prefix and newline.
    EXPECT_LE(fs::file_size(log), kDiagLogLimit + line.size() + 64);
    EXPECT_LE(fs::file_size(old), kDiagLogLimit + line.size() + 64);
    // The old file must have reached the limit before it was set aside, so rolling over early
    // fails here.
    EXPECT_GE(fs::file_size(old), kDiagLogLimit);
    // Each file holds whole lines: the newest line is the last of the current file.
    const std::string text = read_log();
    EXPECT_TRUE(text.starts_with("[")) << text.substr(0, 40);
    EXPECT_TRUE(text.ends_with(line + "\n"));
    // Two entries: the current log and one old file, however often it rolled over.
    EXPECT_EQ(std::distance(fs::directory_iterator(log.parent_path()), fs::directory_iterator()), 2);
}
