// The service client's commands as the pages reach them: through the router, with
// Auth looked up in the managed state of a recording shell.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

#include "api/routes.hpp"
#include "generated/build_settings.hpp"
#include "shell/double/recording_shell.hpp"
#include "tests/support/auth_fixture.hpp"

using namespace tevu;
using namespace tevu::testing;
using nlohmann::json;

namespace {

// Sends commands through the router as a page does and checks the answers, the events the
// recording shell noted and the requests the fake backend received. SetUp hands the Auth to the
// shell's managed state, where the commands look it up, then registers the commands; invoke turns
// the reply callback into a value the test can wait for. Sessions start signed out here, so a test
// signs in through "login" first. Events and requests add up over a test.
class Routes : public AuthTest {
protected:
    void SetUp() override {
        AuthTest::SetUp();
        // The fixture's own `auth` is null from here on; tests must go through routed_auth() to
        // reach the object.
        app.state().manage(std::shared_ptr<auth::Auth>(std::move(auth)));
        api::register_commands(router);
    }
    auth::Auth& routed_auth() { return app.state().get<auth::Auth>(); }

    // Calls a command as a page would and waits for its answer.
    Result<json> invoke(const std::string& name, json args = json::object()) {
        // Shared with the reply callback, so a reply that comes after the wait below has given up
        // still finds a live promise.
        auto promise = std::make_shared<std::promise<Result<json>>>();
        auto future = promise->get_future();
        shell::PageCall call;
        call.window = "palette";
        call.command = name;
        call.args = std::move(args);
        call.reply = [promise](Result<json> r) { promise->set_value(std::move(r)); };
        EXPECT_TRUE(router.dispatch(app, std::move(call))) << name;
        // A command that never replies becomes a failed result instead of a hanging test run.
        if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return fail("no answer");
        return future.get();
    }

    shell::RecordingShell app;
    app::Router router;
};

TEST_F(Routes, EveryCommandIsRouted) {
    for (const char* name :
         {"login", "logout", "sign_out", "auth_status", "api_request", "transcribe", "sb_select", "get_api_base"})
        EXPECT_TRUE(router.handles(name)) << name;
}

TEST_F(Routes, SignInStatusAndSignOut) {
    EXPECT_EQ(*invoke("auth_status"), json({{"signed_in", false}, {"email", ""}}));
    auto refused = invoke("login", {{"email", kEmail}, {"password", "wrong"}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Invalid login credentials");
    // The spaces in front of the address are trimmed, and the answer gives the clean form.
    EXPECT_EQ(*invoke("login", {{"email", "  ada@example.com"}, {"password", kPassword}}), json({{"email", kEmail}}));
    EXPECT_EQ(*invoke("auth_status"), json({{"signed_in", true}, {"email", kEmail}}));

    // No palette window: nothing is sent.
    EXPECT_EQ(*invoke("sign_out"), json(nullptr));
    EXPECT_TRUE(app.entries("emit").empty());
    EXPECT_FALSE(*routed_auth().session.lock());

    ASSERT_TRUE(invoke("login", {{"email", kEmail}, {"password", kPassword}}));
    // The event goes out only when the palette window exists, so the same command now leaves one
    // entry.
    app.add_window("palette");
    EXPECT_EQ(*invoke("sign_out"), json(nullptr));
    EXPECT_EQ(app.entries("emit"), std::vector<std::string>{"emit signed-out null"});
    // Signing out twice is no error, and "logout" emits nothing: the count stays at 1.
    EXPECT_EQ(*invoke("logout"), json(nullptr));
    EXPECT_EQ(app.entries("emit").size(), 1u);
    EXPECT_FALSE(auth::keychain_load());
}

TEST_F(Routes, ASuccessfulSignInIsAnnounced) {
    app::Router announcing;
    // Atomic, as the callback may run on another thread than the test.
    std::atomic<int> announced{0};
    api::register_commands(announcing, [&](shell::Shell& shell) {
        EXPECT_EQ(&shell, static_cast<shell::Shell*>(&app));
        ++announced;
    });
    // A second `invoke` is needed because the fixture's method uses its own router, whose commands
    // were registered without a callback.
    auto login = [&](const char* password) {
        auto promise = std::make_shared<std::promise<Result<json>>>();
        auto future = promise->get_future();
        shell::PageCall call;
        call.window = "palette";
        call.command = "login";
        call.args = {{"email", kEmail}, {"password", password}};
        call.reply = [promise](Result<json> r) { promise->set_value(std::move(r)); };
        EXPECT_TRUE(announcing.dispatch(app, std::move(call)));
        EXPECT_EQ(future.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        return future.get();
    };
    EXPECT_FALSE(login("wrong"));
    EXPECT_EQ(announced, 0) << "a refused sign-in is no sign-in";
    EXPECT_TRUE(login(kPassword));
    // Read as soon as the reply is in, so the callback has to run before the reply is given.
    EXPECT_EQ(announced, 1);
}

// The palette learns that the backend refused the session when any request finds out, so
// that its next summon asks to sign in instead of offering a capture that cannot be sent.
TEST_F(Routes, ARefusedSessionIsToldToThePaletteOnce) {
    api::tell_palette_when_refused(app);
    app.add_window("palette");
    ASSERT_TRUE(invoke("login", {{"email", kEmail}, {"password", kPassword}}));
    auto expire = [&] {
        // Puts the expiry in the past, so the next request must refresh before it sends. The guard
        // is released when the lambda ends; held any longer, it would block the command that needs
        // the session.
        auto guard = routed_auth().session.lock();
        (*guard)->expires_at = 0;
    };
    const json agenda = {{"method", "GET"}, {"path", "/api/agenda"}};

    // A refresh that cannot reach the backend keeps the session and tells nothing.
    expire();
    // The refresh fails with a 503, which says nothing about the session itself, so the session
    // must survive for the next step to be refused properly.
    backend.queue("POST", "/auth/v1/token?grant_type=refresh_token", fakes::Reply::json(503, {}));
    EXPECT_FALSE(invoke("api_request", agenda));
    EXPECT_TRUE(app.entries("emit").empty());

    backend.revoke_refresh_tokens();
    auto refused = invoke("api_request", agenda);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("signed out — ")) << refused.error();
    // The refusal was found by an ordinary request, not by a sign-out, hence an event of its own.
    EXPECT_EQ(app.entries("emit"), std::vector<std::string>{"emit session-ended null"});
    // Known gone: later requests are signed out without a word more.
    EXPECT_EQ(invoke("api_request", agenda).error(), "signed out");
    EXPECT_EQ(*invoke("auth_status"), json({{"signed_in", false}, {"email", ""}}));
    EXPECT_EQ(app.entries("emit").size(), 1u);
    // A sign-out of the user's own is not a refusal.
    ASSERT_TRUE(invoke("login", {{"email", kEmail}, {"password", kPassword}}));
    EXPECT_EQ(*invoke("sign_out"), json(nullptr));
    // The whole list is compared, so the user's own sign-out added "signed-out" and no second
    // "session-ended".
    EXPECT_EQ(app.entries("emit"), (std::vector<std::string>{"emit session-ended null", "emit signed-out null"}));
}

TEST_F(Routes, ArgumentsReachTheCommands) {
    ASSERT_TRUE(invoke("login", {{"email", kEmail}, {"password", kPassword}}));
    backend.route("POST", "/api/capture", [](const fakes::Received& r) {
        // "nothing" stands for an empty request body, so the null and the missing argument below
        // can be told from a body that was sent.
        return fakes::Reply::json(201, {{"got", r.body.empty() ? json("nothing") : json::parse(r.body)}});
    });
    auto with_body = invoke("api_request", {{"method", "POST"}, {"path", "/api/capture"}, {"body", {{"k", 1}}}});
    ASSERT_TRUE(with_body) << with_body.error();
    EXPECT_EQ(*with_body, json({{"status", 201}, {"body", {{"got", {{"k", 1}}}}}}));
    EXPECT_EQ((*invoke("api_request", {{"method", "POST"}, {"path", "/api/capture"}, {"body", nullptr}}))["body"],
              json({{"got", "nothing"}}));
    EXPECT_EQ((*invoke("api_request", {{"method", "POST"}, {"path", "/api/capture"}}))["body"],
              json({{"got", "nothing"}}));

    backend.queue("POST", "/api/transcribe", fakes::Reply::json(200, {{"transcript", "hi"}}));
    // The page's argument is spelled "audioB64", and a null purpose counts as none. "aGk=" decodes
    // to "hi", the content checked below.
    auto words = invoke("transcribe",
                        {{"audioB64", "aGk="}, {"mime", "audio/wav"}, {"filename", "d.wav"}, {"purpose", nullptr}});
    ASSERT_TRUE(words) << words.error();
    EXPECT_EQ(*words, json({{"status", 200}, {"body", {{"transcript", "hi"}}}}));
    auto upload = backend.received("POST", "/api/transcribe").back();
    EXPECT_FALSE(upload.has_query);
    ASSERT_EQ(upload.parts.size(), 1u);
    EXPECT_EQ(upload.parts[0].content, "hi");

    backend.set_table("domains", json::array({{{"name", "Home"}}}));
    EXPECT_EQ(*invoke("sb_select", {{"query", "domains?select=name"}}), json::array({{{"name", "Home"}}}));

    EXPECT_EQ(*invoke("get_api_base"), json(backend.url()));
}

TEST_F(Routes, ABadArgumentStopsTheCallBeforeTheCommand) {
    auto r = invoke("login", {{"email", kEmail}});
    ASSERT_FALSE(r);
    // The password is missing, so not even the sign-in request goes out.
    EXPECT_TRUE(backend.received().empty());
}

// A plain TEST without the fixture: the Auth must take its address and key from the build
// settings, not from a fake.
TEST(ManagedAuth, RegisteredWithNoSession) {
    shell::StateRegistry state;
    api::manage_auth(state);
    ASSERT_EQ(state.size(), 1u);
    auto* auth = state.try_get<auth::Auth>();
    ASSERT_TRUE(auth);
    // The Auth is there from the start, but its session slot is empty until something fills it.
    EXPECT_FALSE(*auth->session.lock());
    EXPECT_EQ(auth->backend.base_url, build::kBackendUrl);
    EXPECT_EQ(auth->backend.publishable_key, build::kPublishableKey);
}

}  // namespace
