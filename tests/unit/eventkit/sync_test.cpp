/*
 * Drives sync runs and single requests against a scripted helper and a scripted session, then
 * inspects the recorded calls, the requests and the state files. A round takes a `snapshot` from
 * the helper, posts it with the waiting acknowledgements, and hands the pending operations to
 * `apply`; `status` and the calendar list come once, before the first round. Acknowledgements from
 * `apply` are kept on disk until a later answer without an error takes them over. Answers must be
 * queued before the run, in the order it will use them.
 */
#include "eventkit/sync.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include "eventkit/commands.hpp"
#include "eventkit/state.hpp"
#include "platform/text.hpp"
#include "tests/support/temp_home.hpp"
#include "tests/unit/eventkit/fake_sync.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace tevu::eventkit;
using tevu::test::FakeHelper;
using tevu::test::FakeSession;
using tevu::test::HttpReply;
using tevu::test::slurp;
using tevu::test::spit;
using tevu::test::TempHome;

namespace {

const json kGranted = {{"granted", true}};
// An `apply` answer with nothing done yields no acknowledgements, so the run ends after that
// round.
const json kNoWrites = {{"writes", json::array()}, {"deletes", json::array()}, {"external", json::array()}};
// `logicalKey` names the calendar towards the helper, `feedId` names it towards the server. A run
// translates from one to the other.
const json kOneCalendar = {{"enabled", {{{"logicalKey", "local|On My Computer|Home"}, {"feedId", "f1"}}}}};
const json kWrite1 = {{"itemId", "i1"}, {"eventId", "e1"}, {"op", "create"}};
const json kWrite2 = {{"itemId", "i2"}, {"eventId", "e2"}, {"op", "create"}};

// The key must equal the one in `kOneCalendar`, or the calendar would count as missing from the
// snapshot.
json feeds_with_home(json events = json::array()) { return {{"feeds", {{"local|On My Computer|Home", events}}}}; }

// The stored and posted form of an `apply` answer: `writes` becomes `applied`, `deletes` becomes
// `appliedDeletes`, and `external` becomes `appliedExternal`.
json acks_of(json applied, json deletes = json::array(), json external = json::array()) {
    return {{"applied", applied}, {"appliedDeletes", deletes}, {"appliedExternal", external}};
}

// Everything a plain one-round run needs.
void script_one_round(FakeHelper& helper, FakeSession& session, json sync_answer, json apply_answer = kNoWrites) {
    helper.answer("status", kGranted);
    // Session replies form one queue in request order, so the calendar list has to come before the
    // sync answer. Helper answers are queued per command word, which lets a test add a second
    // round afterwards.
    session.reply_json(kOneCalendar);
    helper.answer("snapshot", feeds_with_home());
    session.reply_json(sync_answer);
    helper.answer("apply", apply_answer);
}

// A request without a body parses as JSON null instead of throwing.
json body_of(const tevu::test::SentRequest& r) { return json::parse(r.body.value_or("null")); }

}  // namespace

// Only the boolean `true` grants access; the string "true", a missing member or an array does not.
// The run still succeeds, and it ends before it sends a request or creates the data folder.
TEST(SyncRun, NoAccessEndsBeforeAnyRequest) {
    for (json status : {json{{"granted", false}}, json::object(), json{{"granted", "true"}}, json::array()}) {
        SCOPED_TRACE(status.dump());
        TempHome home;
        FakeHelper helper;
        FakeSession session;
        helper.answer("status", status);
        auto r = run_sync_inner(helper.call(), session);
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(r->dump(), R"({"noAccess":true,"synced":0})");
        EXPECT_TRUE(session.sent.empty());
        EXPECT_FALSE(fs::exists(home.data()));
    }
}

TEST(SyncRun, NoEnabledCalendarTouchesNoFile) {
    // An entry counts only if it is an object whose `feedId` is a string. The fourth list has two
    // entries, one with the number 7 and one plain string, so nothing is left to sync.
    for (json list : {json{{"enabled", json::array()}}, json::object(), json{{"enabled", json::object()}},
                      json{{"enabled", {{{"logicalKey", "k"}, {"feedId", 7}}, "x"}}}, json("text")}) {
        SCOPED_TRACE(list.dump());
        TempHome home;
        // The file belongs to another owner, and loading it would delete it. That it survives
        // shows the run ended before it looked at stored acknowledgements.
        spit(home.file("eventkit-pending-acks.json"), R"({"owner":"other@example.com","applied":[1]})");
        FakeHelper helper;
        FakeSession session{"a@example.com"};
        helper.answer("status", kGranted);
        session.reply_json(list);
        auto r = run_sync_inner(helper.call(), session);
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(r->dump(), R"({"synced":0})");
        // Without a calendar there is no reason to ask the helper for a snapshot.
        EXPECT_EQ(helper.words(), std::vector<std::string>{"status"});
        ASSERT_EQ(session.sent.size(), 1u);
        EXPECT_EQ(session.sent[0].method, "GET");
        EXPECT_EQ(session.sent[0].url, "http://127.0.0.1:9/api/eventkit/calendars");
        EXPECT_FALSE(session.sent[0].body);
        EXPECT_TRUE(fs::exists(home.file("eventkit-pending-acks.json")));
        EXPECT_FALSE(fs::exists(home.file("eventkit-last-sync")));
    }
}

// Mixes the odd cases of a calendar list: `k2` falls out for its numeric `feedId`, and `k1`
// appears twice with different feeds. The snapshot also holds `zz`, which is not enabled and must
// not be sent.
TEST(SyncRun, OneRoundBuildsFeedsAndAppliesPending) {
    TempHome home;
    FakeHelper helper;
    FakeSession session{"a@example.com"};
    helper.answer("status", kGranted);
    session.reply_json({{"enabled",
                         {{{"logicalKey", "k1"}, {"feedId", "f1"}},
                          {{"logicalKey", "k2"}, {"feedId", 9}},
                          {{"logicalKey", "k3"}, {"feedId", "f3"}, {"extra", true}},
                          {{"logicalKey", "k1"}, {"feedId", "f1b"}}}}});
    const json event = {{"id", "ev1"}, {"title", "Dentist"}, {"start", "2026-01-05T10:00:00Z"}};
    helper.answer("snapshot", json{{"feeds", {{"k1", {event}}, {"k3", json::array()}, {"zz", json::array()}}}});
    const json op = {{"op", "create"}, {"itemId", "i1"}, {"title", "Call"}};
    session.reply_json({{"synced", 5}, {"pending", {op}}, {"other", 1}});
    helper.answer("apply", kNoWrites);

    auto r = run_sync_inner(helper.call(), session);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->dump(), R"({"synced":5})");
    EXPECT_EQ(helper.words(), (std::vector<std::string>{"status", "snapshot", "apply"}));
    // Keys keep the order of the list and are not made unique, so `k1` is named twice.
    EXPECT_EQ(helper.calls[1].input->dump(), R"({"logicalKeys":["k1","k3","k1"]})");
    // The helper may write only into the calendars enabled for sync.
    EXPECT_EQ(helper.calls[2].input->dump(), R"({"logicalKeys":["k1","k3","k1"],"pending":[)" + op.dump() + "]}");

    ASSERT_EQ(session.sent.size(), 2u);
    const auto& sync = session.sent[1];
    EXPECT_EQ(sync.method, "POST");
    EXPECT_EQ(sync.url, "http://127.0.0.1:9/api/eventkit/sync");
    EXPECT_EQ(sync.token, "token-1");
    const std::string ev = event.dump();
    // One feed is sent per enabled entry, so both `k1` feeds carry the same event. `k3` is in the
    // snapshot with no events, which makes its empty list authoritative. The comparison is on
    // exact text, so it also fixes the sorted key order and the three empty acknowledgement lists.
    EXPECT_EQ(*sync.body, R"({"applied":[],"appliedDeletes":[],"appliedExternal":[],"feeds":[)"
                          R"({"authoritativeEmpty":true,"events":[)" +
                              ev +
                              R"(],"feedId":"f1"},)"
                              R"({"authoritativeEmpty":true,"events":[],"feedId":"f3"},)"
                              R"({"authoritativeEmpty":true,"events":[)" +
                              ev + R"(],"feedId":"f1b"}]})");
    // Nothing was applied, so nothing waits on disk, while the completed run has stamped its time.
    EXPECT_FALSE(fs::exists(home.file("eventkit-pending-acks.json")));
    EXPECT_TRUE(read_last_synced());
}

// A calendar absent from the snapshot is still sent, with `authoritativeEmpty` false, so that its
// empty list can be told from a calendar that really has no events. `feeds` must be an object: an
// array that merely contains the key does not count.
TEST(SyncRun, SnapshotWithoutFeedsSendsMissingCalendars) {
    for (json snapshot : {json{{"noAccess", true}}, json{{"feeds", json::array({"local|On My Computer|Home"})}}}) {
        SCOPED_TRACE(snapshot.dump());
        TempHome home;
        FakeHelper helper;
        FakeSession session;
        script_one_round(helper, session, {{"synced", 0}});
        // Swaps the snapshot already queued by `script_one_round`.
        helper.answers["snapshot"].front() = snapshot;
        ASSERT_TRUE(run_sync_inner(helper.call(), session).ok());
        EXPECT_EQ(body_of(session.sent[1])["feeds"],
                  (json{{{"authoritativeEmpty", false}, {"events", json::array()}, {"feedId", "f1"}}}));
    }
}

TEST(SyncRun, SyncedCountDefaults) {
    // The count is taken only from a non-negative integer; fractions, negatives, strings and
    // absent members give 0. The largest 64-bit value must pass through without turning into a
    // double or a signed number.
    const struct {
        json answer;
        uint64_t count;
    } cases[] = {{json{{"synced", 2.5}}, 0}, {json{{"synced", -1}}, 0},
                 {json{{"synced", "4"}}, 0}, {json::object(), 0},
                 {json::array(), 0},         {json{{"synced", 18446744073709551615ull}}, 18446744073709551615ull}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer.dump());
        TempHome home;
        FakeHelper helper;
        FakeSession session;
        script_one_round(helper, session, c.answer);
        auto r = run_sync_inner(helper.call(), session);
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ((*r)["synced"].get<uint64_t>(), c.count);
        // An answer without `pending`, even one that is not an object, still leads to `apply` with
        // an empty list.
        EXPECT_EQ(helper.calls.back().input,
                  (json{{"logicalKeys", {"local|On My Computer|Home"}}, {"pending", json::array()}}));
    }
}

// Round 1 applies a write, and that acknowledgement is what causes round 2. Round 2 applies more,
// yet the run stops there, so two rounds are the limit.
TEST(SyncRun, SecondRoundOnlyAfterAcknowledgements) {
    TempHome home;
    FakeHelper helper;
    FakeSession session{"a@example.com"};
    script_one_round(helper, session, {{"synced", 1}}, {{"writes", {kWrite1}}});
    helper.answer("snapshot", feeds_with_home());
    session.reply_json({{"synced", 7}});
    helper.answer("apply", json{{"writes", {kWrite2}}, {"deletes", {"e5"}}});
    // A third round would find nothing scripted and fail the run.
    auto r = run_sync_inner(helper.call(), session);
    ASSERT_TRUE(r.ok()) << r.error();
    // The count comes from the last round: 7, not 1 + 7.
    EXPECT_EQ(r->dump(), R"({"synced":7})");
    EXPECT_EQ(helper.words(), (std::vector<std::string>{"status", "snapshot", "apply", "snapshot", "apply"}));
    ASSERT_EQ(session.sent.size(), 3u);
    // Nothing was stored before the run, so round 1 sends no acknowledgements; round 2 sends those
    // of round 1.
    EXPECT_EQ(body_of(session.sent[1])["applied"], json::array());
    EXPECT_EQ(body_of(session.sent[2])["applied"], json::array({kWrite1}));
    // Round 2's acknowledgements wait on disk for the next run.
    EXPECT_EQ(load_pending_acks("a@example.com"), acks_of({kWrite2}, {"e5"}));
}

// An answer without an error means the posted acknowledgements have arrived, and the file goes
// before the helper applies anything new. Clearing it later could remove the acknowledgements that
// `apply` has just produced.
TEST(SyncRun, StoredAcknowledgementsGoOutAndAreClearedBeforeApply) {
    TempHome home;
    store_pending_acks("a@example.com", acks_of({kWrite1}));
    FakeHelper helper;
    FakeSession session{"a@example.com"};
    script_one_round(helper, session, {{"synced", 2}});
    // Starts as true so that the test fails if the hook never sees `apply`.
    bool file_at_apply = true;
    helper.on_call = [&](const std::string& word) {
        if (word == "apply") file_at_apply = fs::exists(home.file("eventkit-pending-acks.json"));
    };
    ASSERT_TRUE(run_sync_inner(helper.call(), session).ok());
    EXPECT_EQ(body_of(session.sent[1])["applied"], json::array({kWrite1}));
    EXPECT_FALSE(file_at_apply);
    EXPECT_FALSE(fs::exists(home.file("eventkit-pending-acks.json")));
}

TEST(SyncRun, AnswerWithErrorKeepsFileAndStillApplies) {
    TempHome home;
    store_pending_acks("a@example.com", acks_of({kWrite1}));
    FakeHelper helper;
    FakeSession session{"a@example.com"};
    const json op = {{"op", "delete"}, {"eventId", "e3"}};
    // The mere presence of `error` counts, even with a null value. The stored acknowledgements are
    // then kept for another try, while `synced` and `pending` of the same answer are still used.
    script_one_round(helper, session, {{"error", nullptr}, {"synced", 3}, {"pending", {op}}});
    auto r = run_sync_inner(helper.call(), session);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->dump(), R"({"synced":3})");
    EXPECT_EQ(helper.calls.back().input, (json{{"logicalKeys", {"local|On My Computer|Home"}}, {"pending", {op}}}));
    EXPECT_EQ(load_pending_acks("a@example.com"), acks_of({kWrite1}));
}

// Without an owner the file is neither read, cleared nor written, so another owner's content stays
// byte for byte and its `[1]` is not sent. Round 1's write still reaches round 2, because within a
// run the acknowledgements are passed on in memory.
TEST(SyncRun, EmptyOwnerStoresNothingButStillSendsRoundOneAcks) {
    TempHome home;
    spit(home.file("eventkit-pending-acks.json"), R"({"owner":"a@example.com","applied":[1]})");
    FakeHelper helper;
    FakeSession session;
    script_one_round(helper, session, {{"error", "later"}}, {{"writes", {kWrite1}}});
    helper.answer("snapshot", feeds_with_home());
    session.reply_json({{"error", "later"}});
    // An acknowledgement of round 2 would normally go to disk; without an owner it is not stored.
    helper.answer("apply", json{{"external", {kWrite2}}});
    ASSERT_TRUE(run_sync_inner(helper.call(), session).ok());
    EXPECT_EQ(body_of(session.sent[1])["applied"], json::array());
    EXPECT_EQ(body_of(session.sent[2])["applied"], json::array({kWrite1}));
    EXPECT_EQ(slurp(home.file("eventkit-pending-acks.json")), R"({"owner":"a@example.com","applied":[1]})");
}

// Round 1's acknowledgement is on disk before round 2 makes its request, so the failure cannot
// lose it. The next run sends it in its first round and then removes the file.
TEST(SyncRun, FailedSyncRequestKeepsAcknowledgementsForTheNextRun) {
    TempHome home;
    FakeSession session{"a@example.com"};
    {
        // Round 1 applies a write; round 2's request meets a 500.
        FakeHelper helper;
        script_one_round(helper, session, {{"synced", 1}}, {{"writes", {kWrite1}}});
        helper.answer("snapshot", feeds_with_home());
        session.reply(500, "  {\"error\":\"boom\"}\n");
        auto r = run_sync_inner(helper.call(), session);
        ASSERT_FALSE(r.ok());
        // The status is added to the text and the body is trimmed at both ends.
        EXPECT_EQ(r.error(), R"(sync failed (500 Internal Server Error): {"error":"boom"})");
        EXPECT_EQ(load_pending_acks("a@example.com"), acks_of({kWrite1}));
        // The time is recorded only when the whole run succeeds, so the good first round leaves no
        // stamp.
        EXPECT_FALSE(read_last_synced());
    }
    {
        FakeHelper helper;
        // The session is shared by both runs. Dropping the old requests makes index 1 the sync
        // request of the second run.
        session.sent.clear();
        script_one_round(helper, session, {{"synced", 1}});
        ASSERT_TRUE(run_sync_inner(helper.call(), session).ok());
        EXPECT_EQ(body_of(session.sent[1])["applied"], json::array({kWrite1}));
        EXPECT_FALSE(fs::exists(home.file("eventkit-pending-acks.json")));
    }
}

// A helper's error text is returned without a prefix, whichever step fails. A failing `status`
// ends the run before any request, a failing `apply` after the sync answer has already been
// handled.
TEST(SyncRun, HelperFailuresEndTheRunWithTheirText) {
    {
        TempHome home;
        FakeHelper helper;
        FakeSession session;
        helper.answer("status", tevu::fail("helper-failed: tevu-calendar exited without output (exit status: 1)"));
        auto r = run_sync_inner(helper.call(), session);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), "helper-failed: tevu-calendar exited without output (exit status: 1)");
        EXPECT_TRUE(session.sent.empty());
    }
    {
        // The round's answer had no error: the file is gone, nothing new is stored.
        TempHome home;
        store_pending_acks("a@example.com", acks_of({kWrite1}));
        FakeHelper helper;
        FakeSession session{"a@example.com"};
        script_one_round(helper, session, {{"synced", 1}});
        // Replaces the queued `apply` answer with a failure.
        helper.answers["apply"].front() = tevu::fail("helper output not JSON: x: y");
        auto r = run_sync_inner(helper.call(), session);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), "helper output not JSON: x: y");
        EXPECT_FALSE(fs::exists(home.file("eventkit-pending-acks.json")));
        EXPECT_FALSE(read_last_synced());
    }
}

// A 401 discards the token and repeats the request once with a fresh one. A second 401 is final,
// so there are never more than two requests here.
TEST(SyncRequests, RetryOnceAfter401) {
    {
        FakeSession session;
        session.reply(401, "no");
        session.reply(200, R"({"enabled":[]})");
        auto r = get(session, "/api/eventkit/calendars");
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(session.invalidations, 1);
        ASSERT_EQ(session.sent.size(), 2u);
        EXPECT_EQ(session.sent[0].token, "token-1");
        EXPECT_EQ(session.sent[1].token, "token-2");
        // The first 401 leads to a retry and its body is not needed. The retry has to read its
        // body, because that becomes the error text.
        EXPECT_TRUE(session.sent[0].skip_401_body);
        EXPECT_FALSE(session.sent[1].skip_401_body);
    }
    {
        FakeSession session;
        session.reply(401, "no");
        session.reply(401, " expired \n");
        auto r = get(session, "/api/eventkit/calendars");
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), "query failed (401 Unauthorized): expired");
        EXPECT_EQ(session.invalidations, 1);
        EXPECT_EQ(session.sent.size(), 2u);
    }
}

TEST(SyncRequests, ErrorTexts) {
    // `post` errors begin with "sync failed" and `get` errors with "query failed". The status is
    // named only when it is not a success, so a 200 whose body is not JSON shows just the trimmed
    // body. A redirect counts as a failure, and a code without a known name gets a placeholder.
    const struct {
        bool is_post;
        int status;
        std::optional<std::string> body;
        std::string error;
    } cases[] = {
        {true, 200, "", "sync failed: "},
        {false, 200, " nope ", "query failed: nope"},
        {false, 404, "\nNot here\n", "query failed (404 Not Found): Not here"},
        {true, 599, "x", "sync failed (599 <unknown status code>): x"},
        {true, 302, "", "sync failed (302 Found): "},
        {false, 200, std::nullopt, "error decoding response body"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        FakeSession session;
        // Without a body the reply carries a read error, and that text is returned with no prefix.
        session.replies.push_back(HttpReply{c.status, c.body, c.body ? "" : "error decoding response body"});
        auto r = c.is_post ? post(session, "/api/eventkit/sync", json::object()) : get(session, "/api/x");
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), c.error);
    }
}

TEST(SyncRequests, ErrorTextsCarryOnlyTheStartOfAHugeBody) {
    const std::string huge = "\n" + std::string(8u << 20, 'e') + "\n";
    for (bool is_post : {false, true}) {
        FakeSession session;
        session.reply(500, huge);
        session.reply(200, huge);  // no JSON: the body goes into the text as well
        // The status texts follow the order of the queued replies: the first call meets the 500,
        // the second the 200.
        for (const char* status : {" (500 Internal Server Error): ", ": "}) {
            auto r = is_post ? post(session, "/api/eventkit/sync", json::object()) : get(session, "/api/x");
            ASSERT_FALSE(r.ok());
            const std::string head = std::string(is_post ? "sync" : "query") + " failed" + status;
            EXPECT_TRUE(r.error().starts_with(head + "eee")) << r.error().substr(0, 80);
            // The leading line feed is trimmed before the cut, so the excerpt starts with "e" and
            // takes up exactly the limit. The limit is counted in bytes and includes the mark that
            // shows the cut.
            EXPECT_EQ(r.error().size(), head.size() + tevu::platform::kBodyExcerptBytes);
        }
    }
}

// Each run fails on an 8 MiB body. The log may take 1024 bytes for each of the three runs, while
// the last-error file holds a single message and must stay below 1024 bytes.
TEST(RunSync, FailuresWithHugeBodiesKeepTheLogAndTheLastErrorSmall) {
    TempHome home;
    for (int run = 0; run < 3; ++run) {
        FakeHelper helper;
        FakeSession session;
        helper.answer("status", kGranted);
        session.reply(503, std::string(8u << 20, 'b'));
        ASSERT_FALSE(run_sync(helper.call(), session).ok());
    }
    EXPECT_LT(fs::file_size(home.file("panic.log")), 3 * 1024u);
    EXPECT_LT(fs::file_size(home.file("eventkit-last-error")), 1024u);
}

// With no token there is nothing to send, and the session's own text comes back without the "query
// failed" prefix.
TEST(SyncRequests, TokenErrorPassesUnchanged) {
    FakeSession session;
    session.token_error = "signed out";
    auto r = get(session, "/api/eventkit/calendars");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "signed out");
    EXPECT_TRUE(session.sent.empty());
}

TEST(SyncRequests, NoResponseGivesTheNetworkSentence) {
    FakeSession session;
    session.replies.push_back(tevu::fail("Couldn't connect to server"));
    // Capture has to start before the request, because the technical cause is written to stderr
    // during the call. The caller gets only the fixed sentence.
    testing::internal::CaptureStderr();
    auto r = post(session, "/api/eventkit/sync", json{{"b", 1}, {"a", 2}});
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Couldn\u2019t reach quorvel \u2014 it\u2019ll retry.");
    EXPECT_EQ(err, "tevu: eventkit network error \u2014 Couldn't connect to server\n");
    // Keys are serialised in sorted order, not in the order in which they were given.
    EXPECT_EQ(session.sent[0].body, R"({"a":2,"b":1})");
}

// `run_sync` wraps the inner run with the record of its outcome. A failure is returned, stored and
// logged, and the time of the last sync stays as it was.
TEST(RunSync, RecordsFailureAndClearsItAfterSuccess) {
    TempHome home;
    record_synced_now();
    const auto synced_before = read_last_synced();
    FakeSession session;
    const std::string failure = "query failed (500 Internal Server Error): down";
    {
        FakeHelper helper;
        helper.answer("status", kGranted);
        session.reply(500, "down");
        auto r = run_sync(helper.call(), session);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), failure);
        EXPECT_EQ(eventkit_last_error(), json(failure));
        auto log = slurp(home.file("panic.log"));
        ASSERT_TRUE(log);
        EXPECT_NE(log->find("] eventkit sync: " + failure + "\n"), std::string::npos);
        EXPECT_EQ(read_last_synced(), synced_before);
    }
    {
        FakeHelper helper;
        // A run without access ends successfully, so it clears the stored error. It has synced
        // nothing, so the time does not move.
        helper.answer("status", json{{"granted", false}});
        auto r = run_sync(helper.call(), session);
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(r->dump(), R"({"noAccess":true,"synced":0})");
        EXPECT_EQ(eventkit_last_error(), json(nullptr));
        EXPECT_EQ(read_last_synced(), synced_before);
    }
}

// A missing session is an expected state: the error goes back to the caller but reaches neither
// the last-error file nor the log. This holds for the bare text and for the one with a reason
// after the dash.
TEST(RunSync, ARunWithoutASessionIsNoFailure) {
    for (const char* why : {"signed out", "signed out \u2014 Invalid Refresh Token: Refresh Token Not Found"}) {
        SCOPED_TRACE(why);
        TempHome home;
        FakeSession session;
        session.token_error = why;
        FakeHelper helper;
        helper.answer("status", kGranted);
        auto r = run_sync(helper.call(), session);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), why) << "the page that asked is still told";
        EXPECT_EQ(eventkit_last_error(), json(nullptr)) << "no sync issue to show";
        EXPECT_FALSE(fs::exists(home.file("panic.log")));
    }
}

// The failure cannot be recorded without a data folder, and that must not hide the original error.
// Both commands then answer null.
TEST(RunSync, WithoutDataFolderStillFailsWithItsText) {
    tevu::test::EnvGuard home("HOME", nullptr), xdg("XDG_DATA_HOME", nullptr);
    FakeHelper helper;
    FakeSession session;
    helper.answer("status", tevu::fail("helper-missing: x"));
    auto r = run_sync(helper.call(), session);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "helper-missing: x");
    EXPECT_EQ(eventkit_last_error(), json(nullptr));
    EXPECT_EQ(eventkit_last_synced(), json(nullptr));
}

TEST(Commands, LastSyncedAndLastError) {
    TempHome home;
    EXPECT_EQ(eventkit_last_synced(), json(nullptr));
    EXPECT_EQ(eventkit_last_error(), json(nullptr));
    spit(home.file("eventkit-last-sync"), " 1700000000\n");
    spit(home.file("eventkit-last-error"), "  sync failed: x \n");
    // The time is a JSON number, so its dump has no quotes; the error is a JSON string. Both are
    // trimmed when read.
    EXPECT_EQ(eventkit_last_synced().dump(), "1700000000");
    EXPECT_EQ(eventkit_last_error(), json("sync failed: x"));
}

TEST(SyncRun, KillBetweenRoundsLosesNoAcknowledgement) {
    // Forked without exec, so the child writes into this test's HOME.
    GTEST_FLAG_SET(death_test_style, "fast");
    TempHome home;
    // Runs in the forked child. SIGKILL cannot be caught and no destructor runs, so only what was
    // already written to disk survives.
    auto killed_run = [&] {
        FakeHelper helper;
        FakeSession session{"a@example.com"};
        script_one_round(helper, session, {{"synced", 1}}, {{"writes", {kWrite1}}});
        helper.on_call = [&](const std::string& word) {
            // Round 1 makes three calls: `status`, `snapshot` and `apply`. A `snapshot` with more
            // than three calls recorded is therefore the first step of round 2.
            if (word == "snapshot" && helper.calls.size() > 3) ::raise(SIGKILL);
        };
        (void)run_sync_inner(helper.call(), session);
    };
    EXPECT_EXIT(killed_run(), testing::KilledBySignal(SIGKILL), "");
    // Back in the parent, the file must already hold the write of round 1, so it was stored before
    // round 2 began.
    EXPECT_EQ(load_pending_acks("a@example.com"), acks_of({kWrite1}));

    // The next run picks the acknowledgement up from disk and sends it in its first round.
    FakeHelper helper;
    FakeSession session{"a@example.com"};
    script_one_round(helper, session, {{"synced", 1}});
    ASSERT_TRUE(run_sync_inner(helper.call(), session).ok());
    EXPECT_EQ(body_of(session.sent[1])["applied"], json::array({kWrite1}));
}

TEST(SyncRequests, AnswerNestedTooDeeplyIsNotJson) {
    // The brackets are balanced, so only their depth makes the answer unacceptable. It is then
    // reported like any other body that is not JSON.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    FakeSession session;
    session.reply(200, deep);
    auto r = post(session, "/api/eventkit/sync", json::object());
    ASSERT_FALSE(r.ok());
    // The ellipsis takes three bytes in UTF-8, which leaves the limit minus 3 for brackets.
    EXPECT_EQ(r.error(), "sync failed: " + std::string(tevu::platform::kBodyExcerptBytes - 3, '[') + "\u2026");
}
