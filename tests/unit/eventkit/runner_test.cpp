/*
 * Checks run_helper with real processes: a test copies fake helper scripts into a temporary
 * resources folder, runs one and compares the parsed answer or the error text. The table kCases
 * lists the ways a helper can end and is run twice, without input and with a large one. Further
 * tests cover the search order, helpers that cannot start, the exact input and argument, and the
 * signal state the helper inherits. The last one checks the wording of exit statuses alone.
 */
#include "eventkit/runner.hpp"
#include "platform/spawn.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include "tests/support/temp_home.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using tevu::eventkit::run_helper;
using tevu::test::slurp;
using tevu::test::TempDir;

namespace {

const fs::path kFakes = TEVU_FAKES_DIR;

// Installs a fake helper script under `place` inside a resources folder.
void install(const fs::path& resources, const std::string& place, const std::string& fake) {
    fs::create_directories((resources / place).parent_path());
    // The copy keeps the permissions of the fake, so it can be run. A test that needs a helper
    // without them takes them away afterwards.
    fs::copy_file(kFakes / ("helper-" + fake), resources / place);
}

struct Case {
    const char* name;
    const char* fake;
    // When set, the run must succeed and the error below is not looked at.
    std::optional<json> answer;  // expected answer, or
    std::string error;           // the expected error text (a prefix when it ends in '*')
};

// The exit status only decides when nothing was printed: "usage" leaves with 1 and still answers,
// "silent-fail" leaves with 1 and is reported by its status, and "silent-ok" leaves with 0, so its
// empty output is read as JSON and fails there.
const Case kCases[] = {
    {"json line and exit 0", "granted", json{{"granted", true}}, ""},
    {"usage object with exit 1 is an answer", "usage", json{{"error", "usage"}, {"commands", {"status"}}}, ""},
    {"standard error is not read", "stderr", json{{"ok", true}}, ""},
    {"nothing and exit 1", "silent-fail", std::nullopt,
     "helper-failed: tevu-calendar exited without output (exit status: 1)"},
    {"killed by signal 9", "killed", std::nullopt,
     "helper-failed: tevu-calendar exited without output (signal: 9 (SIGKILL))"},
    {"nothing and exit 0", "silent-ok", std::nullopt, "helper output not JSON: *"},
    {"two JSON lines", "two-lines", std::nullopt, "helper output not JSON: *"},
    {"not JSON", "not-json", std::nullopt, "helper output not JSON: *"},
};

// Runs every fake of the table with `word` and `input` and checks its outcome.
void expect_table_outcomes(const char* word, const json* input) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, since install cannot copy over a helper that is already
        // there.
        TempDir res;
        install(res.path(), "tevu-calendar", c.fake);
        auto r = run_helper(res.path(), word, input);
        if (c.answer) {
            ASSERT_TRUE(r.ok()) << r.error();
            EXPECT_EQ(*r, *c.answer);
            continue;
        }
        ASSERT_FALSE(r.ok());
        std::string want = c.error;
        // A trailing star is cut off and the rest compared as a prefix; rfind from position 0 can
        // only match at the very start. It is used where the reader's own message follows.
        if (!want.empty() && want.back() == '*')
            EXPECT_EQ(r.error().rfind(want.substr(0, want.size() - 1), 0), 0u) << r.error();
        else
            EXPECT_EQ(r.error(), want);
    }
}

}  // namespace

TEST(RunHelper, AnswersAndErrorTexts) { expect_table_outcomes("status", nullptr); }

// Like the real helper, every fake reads its whole input before it answers or leaves,
// so the outcome never depends on whether the writer finished before the fake exited.
TEST(RunHelper, FakesReadTheirWholeInputFirst) {
    // 4 << 20 is 4194304 characters, more than a pipe holds, so the write cannot finish until the
    // fake reads. The outcomes must be the same as without input.
    const json input = {{"pending", std::string(4 << 20, 'x')}};
    expect_table_outcomes("apply", &input);
}

TEST(RunHelper, NotJsonTextCarriesReaderMessageAndOutput) {
    // The reader's message stands between the fixed start and the helper's output. It is searched
    // for by a few words, and the output is compared exactly as the tail.
    struct {
        const char* fake;
        std::string output_tail;
        const char* reader_says;
    } cases[] = {
        {"silent-ok", ": ", "unexpected end of input"},
        {"two-lines", ": {\"a\":1}\n{\"b\":2}\n", "expected end of input"},
        {"not-json", ": hello \xEF\xBF\xBD world\n", "syntax error"},
        {"utf16-mark", ": \xEF\xBF\xBD\xEF\xBF\xBDhi\n", "syntax error"},  // UTF-8 output, whatever its first bytes
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fake);
        TempDir res;
        install(res.path(), "tevu-calendar", c.fake);
        auto r = run_helper(res.path(), "status");
        ASSERT_FALSE(r.ok());
        const std::string& e = r.error();
        EXPECT_NE(e.find(c.reader_says), std::string::npos) << e;
        // Guards the subtraction below, which would wrap around for an error shorter than the
        // tail.
        ASSERT_GE(e.size(), c.output_tail.size());
        EXPECT_EQ(e.substr(e.size() - c.output_tail.size()), c.output_tail) << e;
    }
}

// The order is the folder itself, then "helper", then "_up_/helper". Where two places are filled
// they hold different fakes, so the answer tells which one ran.
TEST(RunHelper, LooksInThreePlacesInOrder) {
    {
        TempDir res;
        install(res.path(), "_up_/helper/tevu-calendar", "granted");
        auto r = run_helper(res.path(), "status");
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(*r, (json{{"granted", true}}));
    }
    {
        // Both of the first two places are filled; the usage answer shows that the first one won.
        TempDir res;
        install(res.path(), "tevu-calendar", "usage");
        install(res.path(), "helper/tevu-calendar", "granted");
        auto r = run_helper(res.path(), "status");
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ((*r)["error"], "usage");
    }
    {
        // With the first place empty, the second wins over the third.
        TempDir res;
        install(res.path(), "helper/tevu-calendar", "granted");
        install(res.path(), "_up_/helper/tevu-calendar", "usage");
        auto r = run_helper(res.path(), "status");
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(*r, (json{{"granted", true}}));
    }
}

TEST(RunHelper, MissingOrUnstartableHelper) {
    const std::string missing =
        "helper-missing: the tevu-calendar helper isn\u2019t bundled in this build \u2014 reinstall tevu";
    {
        TempDir res;
        auto r = run_helper(res.path(), "status");
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), missing);
    }
    {
        // Having no resources folder is reported in the same way as a folder without a helper.
        auto r = run_helper(std::nullopt, "status");
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), missing);
    }
    {
        // A folder in the first place is taken, and the start fails; the others are not tried.
        TempDir res;
        fs::create_directories(res.path() / "tevu-calendar");
        install(res.path(), "helper/tevu-calendar", "granted");
        auto r = run_helper(res.path(), "status");
        ASSERT_FALSE(r.ok());
        // The system refuses to execute a folder with this error, and its text is passed on behind
        // the prefix.
        EXPECT_EQ(r.error(), "helper-missing: tevu-calendar wouldn\u2019t launch: Permission denied");
    }
    {
        TempDir res;
        install(res.path(), "tevu-calendar", "granted");
        // The file is found but may not be executed, so the error speaks of the launch and not of
        // a helper that is missing from the build.
        fs::permissions(res.path() / "tevu-calendar", fs::perms::owner_read | fs::perms::owner_write);
        auto r = run_helper(res.path(), "status");
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().rfind("helper-missing: tevu-calendar wouldn\u2019t launch: ", 0), 0u) << r.error();
    }
    {
        // A dangling link has no metadata to read: the helper is missing.
        TempDir res;
        fs::create_symlink(res.path() / "nowhere", res.path() / "tevu-calendar");
        auto r = run_helper(res.path(), "status");
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), missing);
    }
}

TEST(RunHelper, InputIsCompactJsonWithoutLineFeedAndOneArgument) {
    TempDir res, rec;
    install(res.path(), "tevu-calendar", "record");
    // The fake inherits this variable and writes what it received to files whose names begin with
    // this path.
    tevu::test::EnvGuard env("TEVU_FAKE_RECORD", (rec.path() / "r").c_str());

    // Keys are given out of order on purpose: the JSON library keeps objects sorted by key, so
    // "alpha" is written before "zeta" at the outer level and "a" before "b" inside.
    json input = {{"zeta", 1}, {"alpha", {{"b", "x y"}, {"a", json::array()}}}};
    auto r = run_helper(res.path(), "snapshot", &input);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(slurp(rec.path() / "r.stdin"), R"({"alpha":{"a":[],"b":"x y"},"zeta":1})");
    // The number of arguments comes first, then the argument itself.
    EXPECT_EQ(slurp(rec.path() / "r.args"), "1\nsnapshot\n");

    r = run_helper(res.path(), "status");
    ASSERT_TRUE(r.ok()) << r.error();
    // The record is empty and no longer holds the first input, so a run without input gives the
    // helper an empty standard input.
    EXPECT_EQ(slurp(rec.path() / "r.stdin"), "");
}

TEST(RunHelper, HelperStartsWithBrokenPipeAtDefault) {
    TempDir res, rec;
    install(res.path(), "tevu-calendar", "record");
    tevu::test::EnvGuard env("TEVU_FAKE_RECORD", (rec.path() / "r").c_str());
    // A signal that is ignored stays ignored in a program started from this one, so run_helper has
    // to set it back for the helper.
    tevu::platform::ignore_broken_pipe();
    struct sigaction now;
    ASSERT_EQ(sigaction(SIGPIPE, nullptr, &now), 0);
    // Without this the test could pass while there was nothing to set back.
    ASSERT_EQ(now.sa_handler, SIG_IGN);

    ASSERT_TRUE(run_helper(res.path(), "status").ok());
    auto line = slurp(rec.path() / "r.sigign");
    ASSERT_TRUE(line);
    // The text after the colon is a hexadecimal mask of ignored signals, where signal n has bit n
    // - 1. SIGPIPE is 13, so its bit is 12, or 0x1000.
    unsigned long long mask = std::stoull(line->substr(line->find(':') + 1), nullptr, 16);
    EXPECT_EQ(mask & (1ull << (SIGPIPE - 1)), 0u) << *line;
}

TEST(RunHelper, HelperThatLeavesBeforeReadingFailsTheWrite) {
    TempDir res;
    install(res.path(), "tevu-calendar", "leaves-unread");
    // More than a pipe holds, so the write meets the closed pipe.
    json input = {{"pending", std::string(4 << 20, 'x')}};
    auto r = run_helper(res.path(), "apply", &input);
    ASSERT_FALSE(r.ok());
    // The failed write is reported by the system's text alone, without a "helper-" prefix, and the
    // exit status is not mentioned.
    EXPECT_EQ(r.error(), "Broken pipe");
}

TEST(ExitStatusText, ExitSignalAndCore) {
    // W_EXITCODE builds the raw status that waitpid would give, with the exit code in the second
    // byte and the signal in the low bits: code 3 becomes 0x300. No process has to be started or
    // crash for this.
    EXPECT_EQ(tevu::eventkit::exit_status_text(W_EXITCODE(3, 0)), "exit status: 3");
    EXPECT_EQ(tevu::eventkit::exit_status_text(W_EXITCODE(0, SIGKILL)), "signal: 9 (SIGKILL)");
    // The core flag is a bit of its own beside the signal number, so it is added with "|" and only
    // lengthens the text.
    EXPECT_EQ(tevu::eventkit::exit_status_text(W_EXITCODE(0, SIGSEGV) | WCOREFLAG),
              "signal: 11 (SIGSEGV) (core dumped)");
}
