// Sync runs as the application makes them: the signed-in session of Auth, the HTTP
// client over loopback to the fake service, and the real tevu-calendar over EDS.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <future>
#include <mutex>
#include <thread>

#include "auth/auth.hpp"
#include "auth/keychain.hpp"
#include "eventkit/auth_session.hpp"
#include "eventkit/commands.hpp"
#include "eventkit/runner.hpp"
#include "eventkit/state.hpp"
#include "platform/folders.hpp"
#include "shell/double/recording_shell.hpp"
#include "tests/fakes/backend_fake.hpp"
#include "tests/integration/eventkit/fake_service.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace tevu;
using namespace tevu::eventkit;
using fakes::Reply;

namespace {

// The same string has to be used for the service's enabled calendar, its item and the helper's
// snapshot, since the feeds are looked up by it.
const std::string kPersonal = "local|On This Computer|Personal";
const std::string kEmail = "ada@example.com";
const std::string kPassword = "correct horse";

// Joins a real Auth and the real calendar helper to a fake service behind the backend's HTTP
// server. Each test starts signed out, with one calendar enabled and one item, "Dentist", waiting
// to be created.
class SyncOverLoopback : public testing::Test {
protected:
    void SetUp() override {
        ::setenv("TEVU_API_URL", backend.url().c_str(), 1);
        backend.add_user(kEmail, kPassword);
        auth = std::shared_ptr<auth::Auth>(auth::Auth::make({backend.url(), backend.publishable_key()}));
        // Clears a session left in the keychain by an earlier run, so that a test is signed in
        // only after calling sign_in().
        auth::keychain_delete();
        service.enable(kPersonal, "feed-personal");
        service.add_item("item-1", kPersonal, "Dentist", test::iso_in_days(1, 10), test::iso_in_days(1, 11));
        for (const char* path : {"/api/eventkit/calendars", "/api/eventkit/sync"}) {
            const char* method = std::string(path).ends_with("sync") ? "POST" : "GET";
            backend.route(method, path, [this](const fakes::Received& r) {
                // The token is checked before the service sees the request, so a refused one
                // changes nothing there: it confirms no item and is not counted among its sync
                // requests.
                if (!backend.access_token_live(r.bearer())) return Reply::json(401, {{"error", "bad token"}});
                if (r.method == "POST" && r.header("Content-Type") != "application/json")
                    return Reply::json(415, {{"error", "json only"}});
                // Held while the service handles a request, because a test may change the same
                // service between runs.
                std::lock_guard lock(service_mutex);
                auto reply = service.handle(r.method, r.path, r.body);
                return Reply::text(reply.status, reply.body, "application/json");
            });
        }
        app.resources = fs::path(TEVU_HELPER_DIR);
        // Shares the fixture's Auth with the app, where the page command and the launch run find
        // it.
        app.state().manage(auth);
    }
    void TearDown() override { auth::keychain_delete(); }

    void sign_in() { ASSERT_TRUE(auth::login(*auth, kEmail, kPassword)); }

    // Counts the events in the calendar itself through a helper snapshot, independently of what
    // the service believes. A failed snapshot is reported as a test failure and counts as 0.
    size_t events_titled(const std::string& title) {
        json input = {{"logicalKeys", {kPersonal}}};
        auto snapshot = run_helper(app.resources, "snapshot", &input);
        EXPECT_TRUE(snapshot.ok()) << snapshot.error();
        size_t n = 0;
        if (snapshot.ok())
            for (const auto& e : (*snapshot)["feeds"][kPersonal]) n += e.value("title", "") == title;
        return n;
    }

    // Runs one whole sync on the calling thread. The AuthSession is new each time, so what carries
    // over between runs is in Auth, the stored state and the calendar.
    Result<json> sync_now() {
        AuthSession session(*auth);
        return run_sync(app_helper(app), session);
    }

    fakes::Backend backend;
    std::shared_ptr<auth::Auth> auth;
    std::mutex service_mutex;
    test::FakeCalendarService service;
    shell::RecordingShell app;
};

}  // namespace

// Follows one event up to the service and one item down to the calendar, then has the item
// requested again to show that a repeated create adds no second event.
TEST_F(SyncOverLoopback, EventsMoveBothWaysWithoutDuplicates) {
    sign_in();
    // The user's own event, made without an item marker.
    json own = {{"pending",
                 {{{"op", "create"},
                   {"logicalKey", kPersonal},
                   {"title", "Lunch with Bo"},
                   {"startsAt", test::iso_in_days(2, 12)},
                   {"endsAt", test::iso_in_days(2, 13)}}}}};
    ASSERT_TRUE(run_helper(app.resources, "apply", &own).ok());

    auto first = sync_now();
    ASSERT_TRUE(first.ok()) << first.error();
    EXPECT_EQ(events_titled("Dentist"), 1u);

    auto requests = backend.received("POST", "/api/eventkit/sync");
    // One run makes two requests: the first sends the feed and is given item-1 to create, the
    // second acknowledges it.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer " + auth->session.lock()->value().access_token);
    json round1 = json::parse(requests[0].body);
    ASSERT_EQ(round1["feeds"].size(), 1u);
    EXPECT_EQ(round1["feeds"][0]["feedId"], "feed-personal");
    // The flag is true although this feed holds an event, so it does not mean that the feed is
    // empty.
    EXPECT_EQ(round1["feeds"][0]["authoritativeEmpty"], true);
    // Only the user's own event is there: the snapshot was taken before "Dentist" had been
    // created.
    ASSERT_EQ(round1["feeds"][0]["events"].size(), 1u);
    EXPECT_EQ(round1["feeds"][0]["events"][0]["title"], "Lunch with Bo");
    EXPECT_EQ(json::parse(requests[1].body)["applied"][0]["itemId"], "item-1");

    {
        std::lock_guard lock(service_mutex);
        // With no confirmation left, the next reply lists item-1 as pending although its event is
        // already in the calendar.
        service.confirmed.clear();  // the service asks for the item again
    }
    auto second = sync_now();
    ASSERT_TRUE(second.ok()) << second.error();
    // The fake fills synced with the number of events in a request's feeds, not with the number of
    // items it handed out.
    EXPECT_EQ(second->dump(), R"({"synced":2})");
    EXPECT_EQ(events_titled("Dentist"), 1u);
    EXPECT_EQ(events_titled("Lunch with Bo"), 1u);
    EXPECT_EQ(eventkit_last_error(), json(nullptr));
    EXPECT_TRUE(eventkit_last_synced().is_number_unsigned());
}

TEST_F(SyncOverLoopback, RefusedTokenIsRefreshedOnceAndTheRequestRepeated) {
    sign_in();
    // The sign-in stays but its access token stops working, so the first request gets 401.
    backend.reject_access_tokens();
    auto r = sync_now();
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(backend.grants("refresh_token"), 1u);
    // The refused request and its repeat make two. A single refresh grant serves the rest of the
    // run as well.
    EXPECT_EQ(backend.received("GET", "/api/eventkit/calendars").size(), 2u);
}

TEST_F(SyncOverLoopback, FailedSyncRequestLeavesAcknowledgementsForTheNextRun) {
    sign_in();
    int sync_requests = 0;
    // Takes the place of the route from SetUp. Request 1 hands out item-1, request 2 brings its
    // acknowledgement and gets 500 without reaching the service, so the item stays unconfirmed
    // there.
    backend.route("POST", "/api/eventkit/sync", [&](const fakes::Received& r) {
        std::lock_guard lock(service_mutex);
        if (++sync_requests == 2) return Reply::json(500, {{"error", "database unavailable"}});
        auto reply = service.handle(r.method, r.path, r.body);
        return Reply::text(reply.status, reply.body, "application/json");
    });
    auto first = sync_now();
    ASSERT_FALSE(first.ok());
    EXPECT_EQ(first.error(), R"(sync failed (500 Internal Server Error): {"error":"database unavailable"})");
    EXPECT_EQ(eventkit_last_error(), json(first.error()));
    // Read before the second run, which removes the stored acknowledgements once they have been
    // accepted.
    auto stored = load_pending_acks(kEmail);
    ASSERT_TRUE(stored);
    ASSERT_EQ((*stored)["applied"].size(), 1u);

    auto second = sync_now();
    ASSERT_TRUE(second.ok()) << second.error();
    auto requests = backend.received("POST", "/api/eventkit/sync");
    // Two requests from the first run and one from the second. The third confirms item-1 and so
    // gets nothing pending back, which leaves no acknowledgement to send in a fourth.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(json::parse(requests[2].body)["applied"], (*stored)["applied"]);
    EXPECT_FALSE(load_pending_acks(kEmail));
    // The event was created in the first run, before the failure; the retry delivers the
    // acknowledgement without creating it again.
    EXPECT_EQ(events_titled("Dentist"), 1u);
    EXPECT_EQ(eventkit_last_error(), json(nullptr));
}

TEST_F(SyncOverLoopback, UnreachableServiceGivesTheSentenceAndRecordsIt) {
    // Signing in comes first, while the address still leads to the backend; only the sync that
    // follows meets the unreachable one.
    sign_in();
    ::setenv("TEVU_API_URL", fakes::unreachable_url().c_str(), 1);
    testing::internal::CaptureStderr();
    auto r = sync_now();
    // Ends the capture before the checks, so that their own messages reach the real stderr.
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Couldn\u2019t reach quorvel \u2014 it\u2019ll retry.");
    EXPECT_NE(err.find("tevu: eventkit network error \u2014 "), std::string::npos) << err;
    EXPECT_EQ(eventkit_last_error(), json(r.error()));
}

// There is no sign_in() here. Being signed out fails the run, but unlike a network or service
// error it leaves no last error behind.
TEST_F(SyncOverLoopback, WithoutSessionTheRunFailsSignedOutAndRecordsNoIssue) {
    auto r = sync_now();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "signed out");
    EXPECT_EQ(eventkit_last_error(), json(nullptr));
}

TEST_F(SyncOverLoopback, PageCommandAndLaunchSyncBorrowTheManagedAuth) {
    sign_in();
    app::Router router;
    register_commands(router);
    // A promise cannot be copied, so the reply holds it through a shared pointer. That also keeps
    // it alive if the answer comes after the wait below has given up.
    auto promise = std::make_shared<std::promise<Result<json>>>();
    auto future = promise->get_future();
    shell::PageCall call;
    call.window = "settings";
    call.command = "eventkit_sync";
    call.args = json::object();
    call.reply = [promise](Result<json> r) { promise->set_value(std::move(r)); };
    ASSERT_TRUE(router.dispatch(app, std::move(call)));
    // The bounded wait comes before get(), which would otherwise block for ever if no reply came.
    ASSERT_EQ(future.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    auto r = future.get();
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(events_titled("Dentist"), 1u);

    // The launch run: nothing answers it; it shows in the state files and the service.
    const size_t before = backend.received("POST", "/api/eventkit/sync").size();
    // Plants an error for the launch run to clear. Without it, the null expected at the end would
    // not show that the run had succeeded.
    record_sync_failure("sync", "earlier failure");
    spawn_launch_sync(app);
    EXPECT_TRUE(backend.wait_until([&] { return backend.received("POST", "/api/eventkit/sync").size() > before; },
                                   std::chrono::seconds(60)));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The request reaches the service before the run is over, so its arrival is not enough. The
    // file's disappearance marks the successful end; after 60 seconds the check below fails
    // instead of the loop running on.
    while (fs::exists(*last_error_path()) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(eventkit_last_error(), json(nullptr));
    // The page command's run already had item-1 confirmed, so the launch run must leave the single
    // event as it is.
    EXPECT_EQ(events_titled("Dentist"), 1u);
}
