/*
 * Exercises the on-disk sync state: the time of the last sync, the text of the last failure with
 * its log line, and acknowledgements waiting for one owner. Tests either write through the
 * recording functions and inspect the raw bytes with `slurp`, or plant bytes with `spit` and read
 * them through the loaders, which pins both the file format and its parsing. Each test that
 * touches the data folder makes its own `TempHome`, so no state passes between tests.
 */
#include "eventkit/state.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <regex>
#include <thread>

#include "tests/support/temp_home.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace tevu::eventkit;
using tevu::test::slurp;
using tevu::test::spit;
using tevu::test::TempHome;

namespace {
// Whole seconds, cut down rather than rounded. A stamp taken by the same clock between two of
// these calls therefore lies in the inclusive range they give.
uint64_t now_secs() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}
// The extra braces make `applied` an array holding one object, and `{"e9"}` an array holding one
// string.
const json kAcks = {{"applied", {{{"itemId", "i1"}, {"eventId", "e1"}}}},
                    {"appliedDeletes", {"e9"}},
                    {"appliedExternal", json::array()}};
}  // namespace

// With neither variable set there is no data folder: writers return quietly and readers answer
// with nothing. The test runs from an empty temporary folder, so a state file written to a
// relative path would show up there.
TEST(StateFiles, NothingWithoutDataFolder) {
    tevu::test::TempDir cwd;
    const fs::path old_cwd = fs::current_path();
    fs::current_path(cwd.path());
    {
        tevu::test::EnvGuard home("HOME", nullptr), xdg("XDG_DATA_HOME", nullptr);
        EXPECT_FALSE(last_error_path());
        record_synced_now();
        record_sync_failure("sync", "signed out");
        store_pending_acks("a@example.com", kAcks);
        clear_pending_acks();
        EXPECT_FALSE(load_pending_acks("a@example.com"));
        EXPECT_FALSE(read_last_synced());
        EXPECT_FALSE(read_last_error());
    }
    EXPECT_TRUE(fs::is_empty(cwd.path()));
    // Go back before `cwd` is destroyed, or later tests would run from a folder that its owner has
    // given up.
    fs::current_path(old_cwd);
}

// The first record has to create the data folder itself. The same message then lands in two
// places: stamped in the log, and bare in the last-error file.
TEST(StateFiles, FailureRecordOnFreshInstall) {
    TempHome home;
    ASSERT_FALSE(fs::exists(home.data()));
    uint64_t before = now_secs();
    record_sync_failure("sync", "signed out");
    uint64_t after = now_secs();
    auto log = slurp(home.file("panic.log"));
    ASSERT_TRUE(log);
    std::smatch m;
    // `regex_match` must cover the whole text, so the log holds exactly this one entry and ends in
    // a line feed. The last-error file has no such ending.
    ASSERT_TRUE(std::regex_match(*log, m, std::regex(R"(\[(\d+)\] eventkit sync: signed out\n)"))) << *log;
    uint64_t secs = std::stoull(m[1]);
    EXPECT_GE(secs, before);
    EXPECT_LE(secs, after);
    EXPECT_EQ(slurp(home.file("eventkit-last-error")), "signed out");
    EXPECT_EQ(last_error_path(), home.file("eventkit-last-error"));
    EXPECT_EQ(read_last_error(), "signed out");
}

// Line feeds are not escaped in either file, so one log entry can span several lines. The search
// starts at the closing bracket because the stamp before it varies.
TEST(StateFiles, FailureMessageKeepsItsLineFeeds) {
    TempHome home;
    record_sync_failure("sync", "line one\nline two");
    EXPECT_EQ(slurp(home.file("eventkit-last-error")), "line one\nline two");
    auto log = slurp(home.file("panic.log"));
    ASSERT_TRUE(log);
    EXPECT_NE(log->find("] eventkit sync: line one\nline two\n"), std::string::npos);
}

TEST(StateFiles, LastSyncedWritesDigitsOnly) {
    TempHome home;
    uint64_t before = now_secs();
    record_synced_now();
    auto text = slurp(home.file("eventkit-last-sync"));
    ASSERT_TRUE(text);
    // A match over the whole file also rules out a trailing line feed.
    EXPECT_TRUE(std::regex_match(*text, std::regex(R"(\d+)"))) << *text;
    auto secs = read_last_synced();
    ASSERT_TRUE(secs);
    EXPECT_GE(*secs, before);
    EXPECT_LE(*secs, now_secs());
}

TEST(StateFiles, LastSyncedReading) {
    TempHome home;
    // Surrounding whitespace is dropped, Unicode spaces included, and one leading plus sign is
    // accepted. What remains must be decimal digits that fit 64 bits: 18446744073709551615 is
    // read, one more gives nothing instead of wrapping. The last literal is split because `\xFF12`
    // would be taken as one hex escape.
    const struct {
        std::string content;
        std::optional<uint64_t> value;
    } cases[] = {
        {"1700000000", 1700000000},
        {"  1700000000\n", 1700000000},
        {"\u00A0\u30001700000000\u2028", 1700000000},
        {"+42", 42},
        {"18446744073709551615", UINT64_MAX},
        {"18446744073709551616", std::nullopt},
        {"-5", std::nullopt},
        {"+", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"12 34", std::nullopt},
        {"0x10", std::nullopt},
        {"\xFF"
         "12",
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        spit(home.file("eventkit-last-sync"), c.content);
        EXPECT_EQ(read_last_synced(), c.value);
    }
    // A missing file gives the same answer as an unreadable number.
    fs::remove(home.file("eventkit-last-sync"));
    EXPECT_FALSE(read_last_synced());
}

TEST(StateFiles, LastErrorReading) {
    TempHome home;
    EXPECT_FALSE(read_last_error());
    // Whitespace alone counts as no error, because the text is trimmed before it is tested for
    // being empty.
    spit(home.file("eventkit-last-error"), " \n\t ");
    EXPECT_FALSE(read_last_error());
    spit(home.file("eventkit-last-error"), "\n  sync failed (500 Internal Server Error): boom \n");
    EXPECT_EQ(read_last_error(), "sync failed (500 Internal Server Error): boom");
    // A lone lead byte is not valid UTF-8, and it makes the whole text absent; the readable part
    // before it is not returned.
    spit(home.file("eventkit-last-error"), "bad \xC3");
    EXPECT_FALSE(read_last_error());
}

TEST(PendingAcks, StoreAndLoadForOneOwner) {
    TempHome home;
    store_pending_acks("a@example.com", kAcks);
    // The owner is stored beside the three lists in one object and removed again on load, so the
    // loaded value equals `kAcks`. Keys come out sorted, which is why `eventId` precedes `itemId`.
    EXPECT_EQ(
        slurp(home.file("eventkit-pending-acks.json")),
        R"({"applied":[{"eventId":"e1","itemId":"i1"}],"appliedDeletes":["e9"],"appliedExternal":[],"owner":"a@example.com"})");
    EXPECT_EQ(load_pending_acks("a@example.com"), kAcks);
    EXPECT_EQ(load_pending_acks("a@example.com"), kAcks);  // the load keeps the file
    clear_pending_acks();
    EXPECT_FALSE(fs::exists(home.file("eventkit-pending-acks.json")));
    EXPECT_FALSE(load_pending_acks("a@example.com"));
    clear_pending_acks();  // a missing file is fine
}

// An empty owner does not count as a different owner: the load answers with nothing but leaves the
// existing file in place.
TEST(PendingAcks, EmptyOwnerTouchesNothing) {
    TempHome home;
    store_pending_acks("", kAcks);
    EXPECT_FALSE(fs::exists(home.file("eventkit-pending-acks.json")));
    store_pending_acks("a@example.com", kAcks);
    EXPECT_FALSE(load_pending_acks(""));
    EXPECT_TRUE(fs::exists(home.file("eventkit-pending-acks.json")));
}

// A load by another owner deletes the file, so the first owner finds nothing afterwards either.
TEST(PendingAcks, AnotherOwnerDropsTheFile) {
    TempHome home;
    store_pending_acks("a@example.com", kAcks);
    EXPECT_FALSE(load_pending_acks("b@example.com"));
    EXPECT_FALSE(fs::exists(home.file("eventkit-pending-acks.json")));
    EXPECT_FALSE(load_pending_acks("a@example.com"));
}

TEST(PendingAcks, FileShapes) {
    TempHome home;
    const auto path = home.file("eventkit-pending-acks.json");
    // JSON that parses but does not name the asking owner, compared by exact case, is deleted.
    // Text that does not parse is left where it is. For the right owner, absent lists become empty
    // arrays, present ones are returned whatever their type, and other members are dropped.
    const struct {
        const char* name;
        std::string content;
        std::optional<json> loaded;
        bool file_stays;
    } cases[] = {
        {"owner is a number", R"({"owner":5,"applied":[1]})", std::nullopt, false},
        {"no owner", R"({"applied":[1]})", std::nullopt, false},
        {"not an object", R"([1,2])", std::nullopt, false},
        {"owner only", R"({"owner":"a@example.com"})",
         json{{"applied", json::array()}, {"appliedDeletes", json::array()}, {"appliedExternal", json::array()}}, true},
        {"members of any type", R"({"owner":"a@example.com","applied":"x","appliedDeletes":{},"extra":1})",
         json{{"applied", "x"}, {"appliedDeletes", json::object()}, {"appliedExternal", json::array()}}, true},
        {"owner differs by case", R"({"owner":"A@example.com"})", std::nullopt, false},
        {"damaged", R"({"owner":"a@example.com","applied":[)", std::nullopt, true},
        {"not UTF-8", "{\"owner\":\"a@example.com\xFF\"}", std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        spit(path, c.content);
        EXPECT_EQ(load_pending_acks("a@example.com"), c.loaded);
        EXPECT_EQ(fs::exists(path), c.file_stays);
        // Only the unparsable rows stay without loading, and their bytes must be unchanged.
        if (c.file_stays && !c.loaded) {
            EXPECT_EQ(slurp(path), c.content);
        }
    }
}

// Storing filters too: `further` is dropped and the two absent lists are written as empty arrays.
TEST(PendingAcks, StoreKeepsOnlyTheThreeMembers) {
    TempHome home;
    store_pending_acks("a@example.com", json{{"applied", json::array()}, {"further", 1}});
    EXPECT_EQ(slurp(home.file("eventkit-pending-acks.json")),
              R"({"applied":[],"appliedDeletes":[],"appliedExternal":[],"owner":"a@example.com"})");
}

TEST(AtomicReplace, LeavesNoTemporaryAndReplacesWhole) {
    TempHome home;
    store_pending_acks("a@example.com", kAcks);
    // The second content is shorter than the first, so leftovers of a partial overwrite would
    // break the final load.
    store_pending_acks("a@example.com", json::object());
    record_synced_now();
    record_sync_failure("sync", "x");
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(home.data())) names.push_back(e.path().filename());
    // Directory iteration has no defined order.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"eventkit-last-error", "eventkit-last-sync",
                                               "eventkit-pending-acks.json", "panic.log"}));
    EXPECT_EQ(
        load_pending_acks("a@example.com"),
        (json{{"applied", json::array()}, {"appliedDeletes", json::array()}, {"appliedExternal", json::array()}}));
}

namespace {

// Runs `read` on a thread of its own; false when it has not answered within the deadline
// (the thread is then left behind).
template <class T>
std::optional<T> within(std::chrono::seconds deadline, std::function<T()> read) {
    // The promise is shared because the thread can outlive this call. A detached thread is used
    // since the future from `std::async` would block in its destructor on a read that never ends.
    auto answer = std::make_shared<std::promise<T>>();
    auto future = answer->get_future();
    std::thread([answer, read = std::move(read)] { answer->set_value(read()); }).detach();
    if (future.wait_for(deadline) != std::future_status::ready) return std::nullopt;
    return future.get();
}

// The names in the data folder that begin with `name`.
std::vector<std::string> named_like(const fs::path& folder, const std::string& name) {
    // Matching by prefix finds a file under its own name as well as one renamed with a suffix.
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename().string().starts_with(name)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

// All twelve pairings of state file and obstacle must read as absent, with the obstacle renamed
// out of the way. Damaged JSON in a small regular file is treated differently and stays under its
// name.
TEST(StateFiles, AnythingButASmallRegularFileReadsAsAbsentAtOnceAndIsKeptAside) {
    using namespace std::chrono_literals;
    const struct {
        const char* name;
        std::function<bool()> read;  // true when the reader answered "absent"
    } files[] = {
        {"eventkit-last-sync", [] { return !read_last_synced(); }},
        {"eventkit-last-error", [] { return !read_last_error(); }},
        {"eventkit-pending-acks.json", [] { return !load_pending_acks("a@example.com"); }},
    };
    const struct {
        const char* what;
        // Returns void because `ASSERT_EQ` can only be used in a function that does.
        std::function<void(const fs::path&)> make;
    } kinds[] = {
        {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"a link to an endless device", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
        {"a huge file",
         [](const fs::path& p) {
             // `resize_file` needs an existing file.
             spit(p, "");
             fs::resize_file(p, 200ull << 20);  // sparse: larger than any state file we write
         }},
        {"a folder", [](const fs::path& p) { fs::create_directory(p); }},
    };
    for (const auto& f : files) {
        for (const auto& k : kinds) {
            SCOPED_TRACE(std::string(f.name) + " as " + k.what);
            TempHome home;
            // The makers below do not create parent folders.
            fs::create_directories(home.data());
            k.make(home.file(f.name));
            // Two layers: the outer optional tells whether the read ended, the inner bool whether
            // it answered "absent". Opening a FIFO for reading normally waits for a writer, and
            // `/dev/zero` has no end, so a plain read would hang here.
            const auto absent = within<bool>(10s, f.read);
            ASSERT_TRUE(absent) << "the read did not end";
            EXPECT_TRUE(*absent);
            const auto names = named_like(home.data(), f.name);
            // One entry means the obstacle was moved, neither deleted nor copied.
            ASSERT_EQ(names.size(), 1u);
            EXPECT_TRUE(names[0].starts_with(std::string(f.name) + ".damaged-")) << names[0];
            // Writing works again afterwards.
            record_synced_now();
            record_sync_failure("sync", "boom");
            store_pending_acks("a@example.com", kAcks);
            EXPECT_TRUE(read_last_synced());
            EXPECT_EQ(read_last_error(), "boom");
            EXPECT_TRUE(load_pending_acks("a@example.com"));
        }
    }
}
