#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>

#include "queue/queue.hpp"
#include "temp_home.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
namespace q = tevu::queue;

namespace {

class Queue : public ::testing::Test {
protected:
    tevu::test::TempHome temp;
    fs::path home = temp.home();
    fs::path dir = temp.file("queue");

    std::string file(const std::string& name) const { return tevu::test::slurp(dir / name).value_or(""); }
    void write(const std::string& name, const std::string& text) const { tevu::test::spit(dir / name, text); }
    std::vector<std::string> damaged_copies() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().filename().string().find(".damaged-") != std::string::npos)
                out.push_back(e.path().filename().string());
        return out;
    }
};

json entry(const std::string& id, const std::string& words) { return {{"id", id}, {"kind", "text"}, {"transcript", words}}; }

}  // namespace

TEST_F(Queue, FreshInstallListsEmptyAndMakesTheFolder) {
    EXPECT_EQ(q::list(), json::array());
    EXPECT_TRUE(fs::is_directory(dir));
    EXPECT_FALSE(fs::exists(dir / "pending.json"));
}

TEST_F(Queue, PutReplacesInPlaceAndWritesCompact) {
    q::put(entry("a", "one"));
    q::put(entry("b", "two"));
    q::put(entry("a", "one again"));
    EXPECT_EQ(file("pending.json"),
              R"([{"id":"a","kind":"text","transcript":"one again"},{"id":"b","kind":"text","transcript":"two"}])");
}

TEST_F(Queue, EntriesWithoutStringIdShareTheEmptyIdentifier) {
    q::put(json{{"id", 7}, {"n", 1}});
    q::put(json{{"n", 2}});  // replaces the first element lacking a string id
    q::put(json::array({1}));
    EXPECT_EQ(q::list(), json::array({json::array({1})}));
}

TEST_F(Queue, RemoveDropsEveryMatchAndRewritesCompact) {
    write("pending.json", R"([ {"id":"x"}, {"id":"y"}, {"id":"x"} ])");
    q::remove("x");
    EXPECT_EQ(file("pending.json"), R"([{"id":"y"}])");
    q::remove("unknown");
    EXPECT_EQ(file("pending.json"), R"([{"id":"y"}])");
}

TEST_F(Queue, ParkMovesTheFirstMatch) {
    q::put(entry("a", "1"));
    q::put(entry("b", "2"));
    q::park("a");
    EXPECT_EQ(q::list(), json::array({entry("b", "2")}));
    EXPECT_EQ(json::parse(file("parked.json")), json::array({entry("a", "1")}));
    auto before = file("pending.json");
    q::park("nope");
    EXPECT_EQ(file("pending.json"), before);
}

TEST_F(Queue, DamagedFilesReadEmptyAndAreKeptAside) {
    struct Case {
        const char* name;
        std::string text;
    } cases[] = {{"object", R"({"id":"a"})"}, {"truncated", R"([{"id":"a"},{"id)"}, {"binary", std::string("\x00\xff\xfe[", 4)},
                  // Deeper than any list the app writes; it would otherwise be carried on.
                  {"nested too deep", std::string(1000, '[') + std::string(1000, ']')}};
    for (const auto& c : cases) {
        fs::remove_all(dir);
        write("pending.json", c.text);
        EXPECT_EQ(q::list(), json::array()) << c.name;
        q::put(entry("new", "words"));
        EXPECT_EQ(file("pending.json"), R"([{"id":"new","kind":"text","transcript":"words"}])") << c.name;
        auto copies = damaged_copies();
        ASSERT_EQ(copies.size(), 1u) << c.name;
        EXPECT_EQ(file(copies[0]), c.text) << c.name;
    }
}

TEST_F(Queue, ParkWithDamagedParkedFileKeepsOnlyTheNewEntryAndTheOldAside) {
    write("parked.json", "garbage");
    q::put(entry("a", "1"));
    q::park("a");
    EXPECT_EQ(json::parse(file("parked.json")), json::array({entry("a", "1")}));
    EXPECT_EQ(damaged_copies().size(), 1u);
}

TEST_F(Queue, AudioRoundTripAndStrictBase64) {
    auto saved = q::save_audio("rec1", "UklGRg==");
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(*saved, json(nullptr));
    EXPECT_EQ(file("rec1.audio"), "RIFF");
    EXPECT_EQ(q::load_audio("rec1"), "UklGRg==");
    auto bad = q::save_audio("rec2", "UklGRg");
    ASSERT_FALSE(bad);
    EXPECT_FALSE(fs::exists(dir / "rec2.audio"));
    EXPECT_EQ(q::drop_audio("rec1"), json(nullptr));
    EXPECT_FALSE(fs::exists(dir / "rec1.audio"));
    EXPECT_EQ(q::load_audio("rec1"), json(nullptr));
    EXPECT_EQ(q::drop_audio("rec1"), json(nullptr));
}

TEST_F(Queue, RecordingIdsNeverReachOutsideTheFolder) {
    fs::create_directories(home / "outside");
    tevu::test::spit(home / "victim.audio", "keep");
    for (const char* id : {"../../../../victim", "../victim", "a/b", "..", ""}) {
        EXPECT_FALSE(q::save_audio(id, "QUJD")) << id;
        EXPECT_EQ(q::load_audio(id), json(nullptr)) << id;
        q::drop_audio(id);
    }
    EXPECT_TRUE(fs::exists(home / "victim.audio"));
    EXPECT_EQ(fs::file_size(home / "victim.audio"), 4u);
}

TEST_F(Queue, NoDataFolderFallsBackToTemp) {
    ::unsetenv("HOME");
    EXPECT_EQ(q::queue_dir(), fs::temp_directory_path() / "queue");
}

// A writer killed at any instant never leaves a damaged list or loses an
// acknowledged change.
TEST_F(Queue, KillAtRandomInstantsKeepsEveryAcknowledgedEntry) {
    std::mt19937 rng(12345);
    for (int round = 0; round < 40; ++round) {
        fs::remove_all(dir);
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(fds[0]);
            for (int i = 0;; ++i) {
                q::put(entry("e" + std::to_string(i), std::string(4000, 'w')));
                std::string ack = "P" + std::to_string(i) + "\n";
                if (i % 3 == 2) {
                    q::remove("e" + std::to_string(i - 2));
                    ack += "R" + std::to_string(i - 2) + "\n";
                }
                if (::write(fds[1], ack.data(), ack.size()) < 0) ::_exit(1);
            }
        }
        ::close(fds[1]);
        std::set<std::string> expected;
        int acks_wanted = std::uniform_int_distribution<int>(1, 120)(rng);
        std::string buffer;
        char chunk[256];
        int acks = 0;
        while (acks < acks_wanted) {
            ssize_t n = ::read(fds[0], chunk, sizeof chunk);
            ASSERT_GT(n, 0);
            buffer.append(chunk, static_cast<size_t>(n));
            for (size_t nl; (nl = buffer.find('\n')) != std::string::npos; buffer.erase(0, nl + 1)) {
                std::string id = "e" + buffer.substr(1, nl - 1);
                if (buffer[0] == 'P') expected.insert(id), ++acks;
                else expected.erase(id);
            }
        }
        ::kill(child, SIGKILL);
        // Acknowledgements already in the pipe still count.
        while (true) {
            ssize_t n = ::read(fds[0], chunk, sizeof chunk);
            if (n <= 0) break;
            buffer.append(chunk, static_cast<size_t>(n));
        }
        for (size_t nl; (nl = buffer.find('\n')) != std::string::npos; buffer.erase(0, nl + 1)) {
            std::string id = "e" + buffer.substr(1, nl - 1);
            if (buffer[0] == 'P') expected.insert(id);
            else expected.erase(id);
        }
        ::close(fds[0]);
        ::waitpid(child, nullptr, 0);

        auto read = q::read_list(dir / "pending.json");
        ASSERT_FALSE(read.damaged) << "round " << round;
        std::set<std::string> present;
        for (const auto& e : read.list) present.insert(q::entry_id(e));
        for (const auto& id : expected) EXPECT_TRUE(present.count(id)) << id << " lost in round " << round;
    }
}
