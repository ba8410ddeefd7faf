// The calendar commands as the pages reach them: through the router, on a recording
// shell whose resources folder holds a fake helper.
#include "eventkit/commands.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "shell/double/recording_shell.hpp"
#include "tests/support/temp_home.hpp"
#include "tests/unit/eventkit/fake_sync.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace tevu;
using tevu::test::FakeSession;
using tevu::test::slurp;
using tevu::test::spit;
using tevu::test::TempDir;
using tevu::test::TempHome;

namespace {

// The one text for a resources folder without a helper and for no resources folder at all. The
// error record and the log must carry it unchanged.
const std::string kMissing =
    "helper-missing: the tevu-calendar helper isn\u2019t bundled in this build \u2014 reinstall tevu";

// Lends the test's scripted session to each run.
class Borrowed : public eventkit::SyncSession {
public:
    // A run takes its session as a unique_ptr and destroys it. Forwarding to a session the test
    // keeps lets the scripted replies and the list of sent requests outlive the run.
    explicit Borrowed(FakeSession& s) : s_(s) {}
    std::string api_base() override { return s_.api_base(); }
    Result<std::string> valid_token() override { return s_.valid_token(); }
    void invalidate() override { s_.invalidate(); }
    std::string owner_email() override { return s_.owner_email(); }
    platform::HttpOutcome send(const platform::HttpRequest& request) override { return s_.send(request); }

private:
    // Not owned: the scripted session must outlive each run that holds this wrapper, also one on
    // another thread.
    FakeSession& s_;
};

// Each test starts with an empty resources folder, so there is no helper until install_helper is
// called. Records of errors and times are looked for in the temporary home.
class EventkitCommands : public testing::Test {
protected:
    void SetUp() override {
        app.resources = resources.path();
        // The factory captures the fixture and is called later, when a command needs a session, so
        // replies can be scripted after SetUp.
        eventkit::register_commands_with(router, [this](shell::Shell&) { return std::make_unique<Borrowed>(session); });
    }
    void install_helper(const std::string& fake) {
        // copy_file fails when the target exists, so a test can install one helper only.
        fs::copy_file(fs::path(TEVU_FAKES_DIR) / ("helper-" + fake), resources.path() / "tevu-calendar");
    }
    // Calls a command as a page would and waits for its answer.
    Result<json> invoke(const std::string& name) {
        // The promise is shared with the reply, so an answer that comes after the wait below gave
        // up still has a valid place to go.
        auto promise = std::make_shared<std::promise<Result<json>>>();
        auto future = promise->get_future();
        shell::PageCall call;
        call.window = "settings";
        call.command = name;
        call.args = json::object();
        call.reply = [promise](Result<json> r) { promise->set_value(std::move(r)); };
        EXPECT_TRUE(router.dispatch(app, std::move(call))) << name;
        // The limit turns a command that never replies into a failed test instead of one that
        // hangs.
        if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return fail("no answer");
        return future.get();
    }

    // Members are destroyed from the last to the first, the session before the shell and the
    // folders, so a run started by a test has to be over when the test ends.
    TempHome home;
    TempDir resources;
    shell::RecordingShell app;
    app::Router router;
    FakeSession session;
};

}  // namespace

TEST_F(EventkitCommands, HelperCommandsPassTheAnswerOn) {
    install_helper("usage");
    for (const char* name : {"eventkit_status", "eventkit_permission", "eventkit_calendars"}) {
        auto r = invoke(name);
        ASSERT_TRUE(r.ok()) << name << ": " << r.error();
        // The fake leaves with status 1, but the JSON it printed counts as the answer, even with
        // an "error" key in it.
        EXPECT_EQ(*r, (json{{"error", "usage"}, {"commands", {"status"}}})) << name;
    }
}

TEST_F(EventkitCommands, HelperCommandsRejectWithTheRunnersText) {
    for (const char* name : {"eventkit_status", "eventkit_permission", "eventkit_calendars"}) {
        auto r = invoke(name);
        ASSERT_FALSE(r.ok()) << name;
        EXPECT_EQ(r.error(), kMissing);
    }
    // No resources folder at all must give the same text as a folder without a helper.
    app.resources.reset();
    auto r = invoke("eventkit_status");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), kMissing);
    install_helper("silent-fail");
    // Puts back the path that was reset above; without it the new helper would not be found.
    app.resources = resources.path();
    r = invoke("eventkit_calendars");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "helper-failed: tevu-calendar exited without output (exit status: 1)");
}

TEST_F(EventkitCommands, SyncFailureIsRecordedThenClearedBySuccess) {
    // Both records are empty at first, so what is read later comes from the runs of this test.
    EXPECT_EQ(invoke("eventkit_last_error").value(), json(nullptr));
    EXPECT_EQ(invoke("eventkit_last_synced").value(), json(nullptr));

    auto r = invoke("eventkit_sync");  // no helper: the run fails at once
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), kMissing);
    // The error outlives the failed call and can be asked for by a later command.
    EXPECT_EQ(invoke("eventkit_last_error").value(), json(kMissing));
    auto log = slurp(home.file("panic.log"));
    ASSERT_TRUE(log);
    // Only the end of the log line is compared, from the closing bracket on.
    EXPECT_NE(log->find("] eventkit sync: " + kMissing + "\n"), std::string::npos);

    // A helper that grants access and reports nothing applied: one round.
    install_helper("granted");
    // The run sends two requests and takes the replies in this order. The extra braces make
    // "enabled" an array that holds one object.
    session.reply_json({{"enabled", {{{"logicalKey", "k"}, {"feedId", "f"}}}}});
    session.reply_json({{"synced", 4}});
    r = invoke("eventkit_sync");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->dump(), R"({"synced":4})");
    // A run that succeeds removes the error the earlier one left and records its time.
    EXPECT_EQ(invoke("eventkit_last_error").value(), json(nullptr));
    EXPECT_TRUE(invoke("eventkit_last_synced")->is_number_unsigned());
}

TEST_F(EventkitCommands, LaunchSyncRecordsItsOutcomeOnly) {
    // The first request of the run meets this reply, so no second one is scripted.
    session.reply(503, "try later");
    install_helper("granted");
    eventkit::spawn_launch_sync_with(app, [this](shell::Shell&) { return std::make_unique<Borrowed>(session); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The run goes on in the background and nobody is told when it ends, so the test looks for the
    // file it leaves. If the time runs out, the comparison below fails.
    while (!fs::exists(home.file("eventkit-last-error")) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The text joins the step that failed, the status with its standard phrase, and the body of
    // the reply.
    EXPECT_EQ(invoke("eventkit_last_error").value(), json("query failed (503 Service Unavailable): try later"));
    EXPECT_TRUE(app.log.empty());  // nothing shown or emitted
}

TEST_F(EventkitCommands, ALaunchSyncThatFoundNoSessionRunsAfterTheSignIn) {
    using namespace std::chrono_literals;
    install_helper("granted");
    FakeSession nobody;
    nobody.token_error = "signed out";
    std::atomic<bool> signed_in{false};
    // The session is chosen when a run asks for it, not when the run is set up. The flag is atomic
    // because the run reads it on another thread, and the references stay valid only as long as
    // this test.
    const auto session_for = [&](shell::Shell&) { return std::make_unique<Borrowed>(signed_in ? session : nobody); };
    // A sign-in with no launch run waiting starts nothing.
    EXPECT_FALSE(eventkit::after_sign_in_with(app, session_for));

    eventkit::spawn_launch_sync_with(app, session_for);
    // Looks once more after the loop, so a condition that comes true right at the deadline still
    // counts.
    const auto until = [](std::chrono::seconds limit, const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
        return done();
    };
    // The run finds nobody signed in and gives up quietly.
    ASSERT_TRUE(until(20s, [] { return eventkit::launch_sync_waits_for_sign_in(); }));
    EXPECT_EQ(invoke("eventkit_last_error").value(), json(nullptr));
    // Unlike a failed sync, a launch run that finds nobody signed in leaves neither an error
    // record nor a log line.
    EXPECT_FALSE(fs::exists(home.file("panic.log")));

    // The user signs in: the launch run goes ahead by itself, once.
    session.reply_json({{"enabled", {{{"logicalKey", "k"}, {"feedId", "f"}}}}});
    session.reply_json({{"synced", 2}});
    // Set before the call below, since the new run would otherwise be given the signed-out session
    // again.
    signed_in = true;
    EXPECT_TRUE(eventkit::after_sign_in_with(app, session_for));
    ASSERT_TRUE(until(20s, [this] { return fs::exists(home.file("eventkit-last-sync")); }));
    // Two requests make one run, so the launch run was not repeated.
    EXPECT_EQ(session.sent.size(), 2u);
    EXPECT_EQ(invoke("eventkit_last_error").value(), json(nullptr));
    EXPECT_FALSE(eventkit::launch_sync_waits_for_sign_in());
    EXPECT_FALSE(eventkit::after_sign_in_with(app, session_for)) << "a later sign-in starts nothing more";
}
