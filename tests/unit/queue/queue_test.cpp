/*
 * Drives the persistent queue through its public calls and then looks at what is on disk, so both
 * the answers and the exact bytes of the list files are pinned. The fixture gives each test a
 * fresh home with the queue folder under it. Tests plant damaged, oversized or special files there
 * and expect the queue to set them aside and carry on. The crash tests run the writer in a forked
 * child, kill it, and compare the acknowledgements it sent through a pipe with the files it left.
 * The last test goes through the router, to pin the error text a page receives.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <set>

#include "lib/router.hpp"
#include "queue/queue.hpp"
#include "queue/routes.hpp"
#include "shell/double/recording_shell.hpp"
#include "tests/support/temp_home.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
namespace q = tevu::queue;

namespace {

class Queue : public ::testing::Test {
protected:
    // Must stay the first member: home and dir are initialised from it, in order of declaration.
    tevu::test::TempHome temp;
    fs::path home = temp.home();
    fs::path dir = temp.file("queue");

    // A missing file reads as an empty string, so a comparison with expected text fails instead of
    // throwing.
    std::string file(const std::string& name) const { return tevu::test::slurp(dir / name).value_or(""); }
    void write(const std::string& name, const std::string& text) const { tevu::test::spit(dir / name, text); }
    // Looks for ".damaged-" anywhere in the name. The folder has to exist, because
    // directory_iterator throws otherwise, so tests call this after the queue has been used.
    std::vector<std::string> damaged_copies() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().filename().string().find(".damaged-") != std::string::npos)
                out.push_back(e.path().filename().string());
        return out;
    }
};

// The JSON object keeps its keys sorted, which is why the expected texts below read id, kind,
// transcript whatever the order here.
json entry(const std::string& id, const std::string& words) {
    return {{"id", id}, {"kind", "text"}, {"transcript", words}};
}

}  // namespace

TEST_F(Queue, FreshInstallListsEmptyAndMakesTheFolder) {
    EXPECT_EQ(q::list(), json::array());
    EXPECT_TRUE(fs::is_directory(dir));
    // Listing makes the folder but writes no list: an absent file already stands for an empty
    // queue.
    EXPECT_FALSE(fs::exists(dir / "pending.json"));
}

TEST_F(Queue, PutReplacesInPlaceAndWritesCompact) {
    ASSERT_TRUE(q::put(entry("a", "one")));
    ASSERT_TRUE(q::put(entry("b", "two")));
    // The second "a" takes the place of the first at index 0 instead of going to the end, so the
    // order stays a, b.
    ASSERT_TRUE(q::put(entry("a", "one again")));
    EXPECT_EQ(file("pending.json"),
              R"([{"id":"a","kind":"text","transcript":"one again"},{"id":"b","kind":"text","transcript":"two"}])");
}

TEST_F(Queue, EntriesWithoutStringIdShareTheEmptyIdentifier) {
    ASSERT_TRUE(q::put(json{{"id", 7}, {"n", 1}}));
    ASSERT_TRUE(q::put(json{{"n", 2}}));  // replaces the first element lacking a string id
    // An element need not be an object. An array has no string id either, so it replaces {"n":2}
    // and the list ends as [[1]], one element after three puts.
    ASSERT_TRUE(q::put(json::array({1})));
    EXPECT_EQ(q::list(), json::array({json::array({1})}));
}

TEST_F(Queue, RemoveDropsEveryMatchAndRewritesCompact) {
    write("pending.json", R"([ {"id":"x"}, {"id":"y"}, {"id":"x"} ])");
    ASSERT_TRUE(q::remove("x"));
    EXPECT_EQ(file("pending.json"), R"([{"id":"y"}])");
    // Removing an id that is not there counts as success and leaves the same content.
    ASSERT_TRUE(q::remove("unknown"));
    EXPECT_EQ(file("pending.json"), R"([{"id":"y"}])");
}

TEST_F(Queue, ParkMovesTheFirstMatch) {
    ASSERT_TRUE(q::put(entry("a", "1")));
    ASSERT_TRUE(q::put(entry("b", "2")));
    ASSERT_TRUE(q::park("a"));
    EXPECT_EQ(q::list(), json::array({entry("b", "2")}));
    EXPECT_EQ(json::parse(file("parked.json")), json::array({entry("a", "1")}));
    auto before = file("pending.json");
    // Parking an unknown id succeeds too, and pending.json must keep its bytes.
    ASSERT_TRUE(q::park("nope"));
    EXPECT_EQ(file("pending.json"), before);
}

TEST_F(Queue, DamagedFilesReadEmptyAndAreKeptAside) {
    struct Case {
        const char* name;
        // A std::string because two of the texts contain a NUL, which would end a C string early.
        // Their lengths are therefore given by hand: 12 bytes of list, the NUL and 4 bytes of
        // "junk" make 17.
        std::string text;
    } cases[] = {{"object", R"({"id":"a"})"},
                 {"truncated", R"([{"id":"a"},{"id)"},
                 {"binary", std::string("\x00\xff\xfe[", 4)},
                 {"bytes after a NUL", std::string("[{\"id\":\"a\"}]\0junk", 17)},
                 // Deeper than any list the app writes; it would otherwise be carried on.
                 {"nested too deep", std::string(1000, '[') + std::string(1000, ']')}};
    for (const auto& c : cases) {
        // Each case starts without a folder, so the single copy counted below can only come from
        // this case.
        fs::remove_all(dir);
        write("pending.json", c.text);
        EXPECT_EQ(q::list(), json::array()) << c.name;
        ASSERT_TRUE(q::put(entry("new", "words")));
        EXPECT_EQ(file("pending.json"), R"([{"id":"new","kind":"text","transcript":"words"}])") << c.name;
        auto copies = damaged_copies();
        // Both the list and the put met the damaged file, yet exactly one copy may result, and it
        // must hold the original bytes, NULs included.
        ASSERT_EQ(copies.size(), 1u) << c.name;
        EXPECT_EQ(file(copies[0]), c.text) << c.name;
    }
}

// Whether `work` returns within the deadline, tried in a child process so that a
// read that never ends cannot hang the test.
bool finishes_within(const std::function<void()>& work, std::chrono::milliseconds deadline) {
    pid_t child = ::fork();
    if (child == 0) {
        // An endless read fails here rather than filling the machine's memory.
        struct rlimit memory = {1ul << 30, 1ul << 30};
        ::setrlimit(RLIMIT_AS, &memory);
        // An exception, such as bad_alloc from the memory limit above, becomes exit status 1,
        // which the parent reads as a failure.
        try {
            work();
        } catch (...) {
            ::_exit(1);  // never back into the test runner from the child
        }
        ::_exit(0);
    }
    auto until = std::chrono::steady_clock::now() + deadline;
    int status = 0;
    // With WNOHANG, waitpid answers 0 while the child still runs. This polls about every 10 ms
    // until the child ends or the deadline passes.
    while (::waitpid(child, &status, WNOHANG) == 0) {
        // After the kill, a blocking waitpid collects the child so that no zombie is left behind.
        if (std::chrono::steady_clock::now() > until) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            return false;
        }
        ::usleep(10000);
    }
    // Finishing in time is not enough: a child ended by a signal, or one that exits with 1, also
    // gives false.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(Queue, ListFilesThatAreNotBoundedRegularFilesReadAsDamaged) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        // The type the set-aside copy must have. The queue has to move the object itself and not
        // copy its content, so a FIFO stays a FIFO.
        fs::file_type kept_as;
    } cases[] = {
        {"FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, fs::file_type::fifo},
        {"link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, fs::file_type::symlink},
        {"over the size limit",
         [](const fs::path& p) {
             tevu::test::spit(p, "[");
             // Growing the file from one byte to one past the limit fills the rest with zeros,
             // without this test having to write them out.
             fs::resize_file(p, q::kMaxListBytes + 1);
         },
         fs::file_type::regular},
    };
    for (const auto& c : cases) {
        fs::remove_all(dir);
        fs::create_directories(dir);
        c.make(dir / "pending.json");
        auto list_then_put = [] {
            // Runs in the child, where a failed EXPECT would be recorded in memory the parent
            // never sees. The exit status is the only way to report a wrong answer.
            if (q::list() != json::array() || !q::put(entry("new", "words"))) ::_exit(1);
        };
        if (!finishes_within(list_then_put, std::chrono::seconds(20))) {
            ADD_FAILURE() << c.name << ": the queue did not answer";
            continue;  // the file is still there, and reading it here would hang too
        }
        EXPECT_EQ(file("pending.json"), R"([{"id":"new","kind":"text","transcript":"words"}])") << c.name;
        auto copies = damaged_copies();
        ASSERT_EQ(copies.size(), 1u) << c.name;
        // symlink_status looks at the link itself. fs::status would follow it and report the
        // character device behind it.
        EXPECT_EQ(fs::symlink_status(dir / copies[0]).type(), c.kept_as) << c.name;
    }
    // Setting the link aside must not touch its target.
    EXPECT_TRUE(fs::is_character_file("/dev/zero"));
}

TEST_F(Queue, RecordingsThatAreNotRegularFilesLoadAsNone) {
    fs::create_directories(dir);
    // Opening a FIFO for reading normally blocks until a writer appears, and /dev/zero never
    // reaches an end. A plain read of either recording would hang, hence the child process and
    // deadline below.
    ASSERT_EQ(::mkfifo((dir / "fifo.audio").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", dir / "zero.audio");
    for (const char* id : {"fifo", "zero"}) {
        auto load = [id] {
            if (q::load_audio(id) != json(nullptr)) ::_exit(1);
        };
        EXPECT_TRUE(finishes_within(load, std::chrono::seconds(20))) << id;
    }
}

TEST_F(Queue, TemporariesOfDeadWritersGoWhenTheFolderIsOpened) {
    // Makes a process number that belongs to nobody: the child exits at once and is collected,
    // after which its number is free.
    pid_t dead = ::fork();
    if (dead == 0) ::_exit(0);
    ::waitpid(dead, nullptr, 0);
    std::string gone = std::to_string(dead);
    fs::create_directories(dir);
    // Names the cleanup must leave alone. The first belongs to process 1, which is running; the
    // next two have no process number after "tmp-"; the last is a finished recording.
    const char* kept[] = {"pending.json.tmp-1-0", "notes.tmp-x", "pending.json.tmp-", "a.audio"};
    for (const char* name : kept) write(name, "k");
    for (const std::string& name :
         {"pending.json.tmp-" + gone + "-0", "parked.json.tmp-" + gone + "-12", "rec.audio.tmp-" + gone + "-3"})
        write(name, "partial");
    // Listing opens the folder, which triggers the cleanup. The answer is empty because no
    // pending.json exists, only temporaries named after it.
    EXPECT_EQ(q::list(), json::array());
    std::set<std::string> left;
    for (const auto& e : fs::directory_iterator(dir)) left.insert(e.path().filename().string());
    EXPECT_EQ(left, std::set<std::string>(std::begin(kept), std::end(kept)));
}

TEST_F(Queue, ParkWithDamagedParkedFileKeepsOnlyTheNewEntryAndTheOldAside) {
    write("parked.json", "garbage");
    ASSERT_TRUE(q::put(entry("a", "1")));
    ASSERT_TRUE(q::park("a"));
    EXPECT_EQ(json::parse(file("parked.json")), json::array({entry("a", "1")}));
    // The copy can only be the old parked.json, since pending.json was written by the queue
    // itself.
    EXPECT_EQ(damaged_copies().size(), 1u);
}

TEST_F(Queue, AudioRoundTripAndStrictBase64) {
    auto saved = q::save_audio("rec1", "UklGRg==");
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(*saved, json(nullptr));
    // "UklG" decodes to "RIF" and "Rg==" to the last "F", four bytes in all.
    EXPECT_EQ(file("rec1.audio"), "RIFF");
    EXPECT_EQ(q::load_audio("rec1"), "UklGRg==");
    // The same data without its padding is six characters, not a multiple of four. It is refused
    // before a file appears.
    auto bad = q::save_audio("rec2", "UklGRg");
    ASSERT_FALSE(bad);
    EXPECT_FALSE(fs::exists(dir / "rec2.audio"));
    EXPECT_EQ(q::drop_audio("rec1"), json(nullptr));
    EXPECT_FALSE(fs::exists(dir / "rec1.audio"));
    EXPECT_EQ(q::load_audio("rec1"), json(nullptr));
    // Dropping a recording that is already gone gives the same null answer as the first drop.
    EXPECT_EQ(q::drop_audio("rec1"), json(nullptr));
}

TEST_F(Queue, RecordingIdsNeverReachOutsideTheFolder) {
    fs::create_directories(home / "outside");
    tevu::test::spit(home / "victim.audio", "keep");
    for (const char* id : {"../../../../victim", "../victim", "a/b", "..", ""}) {
        // "QUJD" decodes to the three bytes "ABC". Had a save reached the victim, its size would
        // be 3 and not the 4 bytes of "keep" checked at the end.
        EXPECT_FALSE(q::save_audio(id, "QUJD")) << id;
        EXPECT_EQ(q::load_audio(id), json(nullptr)) << id;
        // The answer is not looked at; what counts is that the victim still exists after the loop.
        q::drop_audio(id);
    }
    EXPECT_TRUE(fs::exists(home / "victim.audio"));
    EXPECT_EQ(fs::file_size(home / "victim.audio"), 4u);
}

TEST_F(Queue, NoDataFolderFallsBackToTemp) {
    ::unsetenv("HOME");
    EXPECT_EQ(q::queue_dir(), fs::temp_directory_path() / "queue");
}

namespace {

// Runs `step` for i = 0, 1, ... in a child process; each step appends its
// acknowledgement lines ("P<i>" for a put among them) once its writes have returned.
// The child is killed with SIGKILL after `puts_wanted` put lines and a pause of
// `pause_us`; answers every line it sent, those still in the pipe included.
std::vector<std::string> acknowledged_until_killed(const std::function<bool(int, std::string&)>& step, int puts_wanted,
                                                   int pause_us = 0) {
    int fds[2];
    // The empty answer makes the callers fail, as they assert that at least one line came back.
    if (::pipe(fds) != 0) return {};
    pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        // Has no end of its own. The child leaves by the kill, or with status 1 when a step or the
        // pipe fails.
        for (int i = 0;; ++i) {
            std::string ack;
            if (!step(i, ack)) ::_exit(1);
            // One short write per step, such as "P2\nR0\n". Pipe writes this small are atomic, so
            // a kill does not cut a line in half.
            if (::write(fds[1], ack.data(), ack.size()) < 0) ::_exit(1);
        }
    }
    ::close(fds[1]);
    std::vector<std::string> lines;
    std::string buffer;
    char chunk[256];
    // Moves complete lines out of the buffer and leaves an unfinished tail for the next read:
    // "P0\nP1\nR" gives P0 and P1 and keeps "R".
    auto take_lines = [&] {
        for (size_t nl; (nl = buffer.find('\n')) != std::string::npos; buffer.erase(0, nl + 1))
            lines.push_back(buffer.substr(0, nl));
    };
    // Only put lines count towards the target; R and K lines are collected but not counted. One
    // read may bring several lines, so the child can be past the target when it is killed.
    for (int puts = 0; child > 0 && puts < puts_wanted;) {
        ssize_t n = ::read(fds[0], chunk, sizeof chunk);
        if (n <= 0) break;
        buffer.append(chunk, static_cast<size_t>(n));
        // Marks where the new lines begin, so that earlier puts are not counted twice.
        size_t before = lines.size();
        take_lines();
        puts += static_cast<int>(std::count_if(lines.begin() + static_cast<long>(before), lines.end(),
                                               [](const std::string& l) { return l[0] == 'P'; }));
    }
    // The child keeps working during the pause, so the kill can land in the middle of a later
    // step.
    if (pause_us > 0) ::usleep(static_cast<useconds_t>(pause_us));
    if (child > 0) ::kill(child, SIGKILL);
    // What the child wrote stays in the pipe after its death. The loop ends because the parent has
    // closed its own write end, so the last read returns 0.
    while (true) {
        ssize_t n = ::read(fds[0], chunk, sizeof chunk);
        if (n <= 0) break;
        buffer.append(chunk, static_cast<size_t>(n));
    }
    take_lines();
    ::close(fds[0]);
    if (child > 0) ::waitpid(child, nullptr, 0);
    return lines;
}

std::string numbered(int i) { return "e" + std::to_string(i); }

}  // namespace

// A writer killed at any instant never leaves a damaged list or loses an
// acknowledged change.
TEST_F(Queue, KillAtRandomInstantsKeepsEveryAcknowledgedEntry) {
    // The fixed seed repeats the same put counts on each run; the instant of the kill within a
    // write still varies.
    std::mt19937 rng(12345);
    for (int round = 0; round < 40; ++round) {
        fs::remove_all(dir);
        auto lines = acknowledged_until_killed(
            [](int i, std::string& ack) {
                if (!q::put(entry(numbered(i), std::string(4000, 'w')))) return false;
                ack += "P" + std::to_string(i) + "\n";
                // Every third step also removes the entry of two steps before: step 2 removes e0
                // and step 5 removes e3, while e1, e2, e4 and e5 stay.
                if (i % 3 == 2) {
                    if (!q::remove(numbered(i - 2))) return false;
                    ack += "R" + std::to_string(i - 2) + "\n";
                }
                return true;
            },
            std::uniform_int_distribution<int>(1, 120)(rng));
        ASSERT_FALSE(lines.empty()) << "round " << round;
        std::set<std::string> expected;
        for (const auto& line : lines) {
            // Turns an acknowledgement back into an id: "P7" and "R7" both give "e7", the form
            // numbered() makes.
            std::string id = "e" + line.substr(1);
            if (line[0] == 'P')
                expected.insert(id);
            else
                expected.erase(id);
        }

        // Reads the file directly to get the damaged flag. list() would show a damaged file as an
        // empty list.
        auto read = q::read_list(dir / "pending.json");
        ASSERT_FALSE(read.damaged) << "round " << round;
        std::set<std::string> present;
        for (const auto& e : read.list) present.insert(q::entry_id(e));
        // Checked in one direction only. An extra entry is allowed, because the kill may fall
        // after a put was stored but before its line was sent.
        for (const auto& id : expected) EXPECT_TRUE(present.count(id)) << id << " lost in round " << round;
    }
}

// Parking killed at any instant: an acknowledged entry is pending or parked, an
// acknowledged park is parked and no longer pending, and no entry is in both.
TEST_F(Queue, KillWhileParkingKeepsEveryAcknowledgedEntry) {
    std::mt19937 rng(6789);
    int lost = 0;
    for (int round = 0; round < 500; ++round) {
        fs::remove_all(dir);
        auto lines = acknowledged_until_killed(
            [](int i, std::string& ack) {
                if (!q::put(entry(numbered(i), std::string(2000, 'w')))) return false;
                ack += "P" + std::to_string(i) + "\n";
                // Each step parks the entry of the step before, so after step 3 e0 to e2 are
                // parked and e3 is pending.
                if (i > 0) {
                    if (!q::park(numbered(i - 1))) return false;
                    ack += "K" + std::to_string(i - 1) + "\n";
                }
                return true;
            },
            std::uniform_int_distribution<int>(1, 8)(rng), std::uniform_int_distribution<int>(0, 3000)(rng));
        ASSERT_FALSE(lines.empty()) << "round " << round;

        auto parked_read = q::read_list(dir / "parked.json");
        ASSERT_FALSE(parked_read.damaged) << "round " << round;
        // Both files are checked for damage before list() is called below, since that call hides
        // damage behind an empty answer.
        ASSERT_FALSE(q::read_list(dir / "pending.json").damaged) << "round " << round;
        // Multisets, so that an id stored twice in one file counts as 2 and fails the test for
        // exactly one.
        std::multiset<std::string> parked, pending;
        for (const auto& e : parked_read.list) parked.insert(q::entry_id(e));
        for (const auto& e : q::list()) pending.insert(q::entry_id(e));
        for (const auto& line : lines) {
            std::string id = "e" + line.substr(1);
            // A put line allows either place, because a later park may have been stored without
            // being acknowledged. A park line demands exactly one parked copy and none pending.
            bool kept = line[0] == 'P' ? pending.count(id) + parked.count(id) == 1
                                       : parked.count(id) == 1 && !pending.count(id);
            if (!kept) ++lost;
            EXPECT_TRUE(kept) << line << " in round " << round;
        }
    }
    EXPECT_EQ(lost, 0);
}

// The page hears of a write that stored nothing, with the system's reason, and what
// was stored before stays.
TEST_F(Queue, AFailedWriteRejectsThroughTheRouter) {
    tevu::shell::RecordingShell app;
    tevu::app::Router router;
    q::register_commands(router);
    auto run = [&](const std::string& command, json args) {
        std::optional<tevu::Result<json>> answer;
        tevu::shell::PageCall c;
        c.window = "palette";
        c.command = command;
        c.args = std::move(args);
        // Writes into a local of this call, so the command has to answer before dispatch returns.
        // The expectation below checks that it did.
        c.reply = [&](tevu::Result<json> r) { answer = std::move(r); };
        EXPECT_TRUE(router.dispatch(app, std::move(c))) << command;
        EXPECT_TRUE(answer) << command << " was not answered";
        return answer.value_or(tevu::fail("unanswered"));
    };
    // Larger than the 8192 byte limit set further down, so any list that contains it cannot be
    // written under that limit.
    const json big = entry("big", std::string(20000, 'w'));

    // The data folder is a file: nothing can be written under it.
    fs::create_directories(dir.parent_path());
    tevu::test::spit(dir, "not a folder");
    auto put = run("queue_put", {{"entry", entry("a", "words")}});
    ASSERT_FALSE(put);
    EXPECT_EQ(put.error(), "Not a directory");
    auto removed = run("queue_remove", {{"id", "a"}});
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error(), "Not a directory");
    // Clears the way for the next put to create the real folder.
    fs::remove(dir);

    // A file size limit below the entry: the write fails part way.
    ASSERT_TRUE(run("queue_put", {{"entry", big}}));
    ASSERT_TRUE(run("queue_put", {{"entry", entry("small", "s")}}));
    auto stored = file("pending.json");
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // By default SIGXFSZ ends the process. Ignored, it lets the write fail with EFBIG, which is
    // the "File too large" expected below.
    auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit low = old;
    // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
    // again afterwards.
    low.rlim_cur = 8192;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &low), 0);
    auto put_big = run("queue_put", {{"entry", entry("c", std::string(20000, 'x'))}});
    auto park_big = run("queue_park", {{"id", "big"}});
    // Even this removal is too large: the shortened list still holds the 20000 byte entry.
    auto remove_small = run("queue_remove", {{"id", "small"}});
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::signal(SIGXFSZ, old_handler);
    // Checked only once the limit and the handler are back, because a failed ASSERT leaves the
    // test at once and later tests would inherit them.
    for (const auto* r : {&put_big, &park_big, &remove_small}) {
        ASSERT_FALSE(*r);
        EXPECT_EQ(r->error(), "File too large");
    }
    EXPECT_EQ(file("pending.json"), stored);
    // A park that fails part way must leave no parked.json behind, or the entry would seem to be
    // in both lists.
    EXPECT_FALSE(fs::exists(dir / "parked.json"));
    EXPECT_EQ(q::list(), json::array({big, entry("small", "s")}));
}
