// The session manager and the sign-in commands against the loopback fake and the
// session's real Secret Service.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "api/commands.hpp"
#include "tests/support/auth_fixture.hpp"

using namespace tevu;
using namespace tevu::testing;
using fakes::Reply;
using nlohmann::json;

namespace {

// The sentence is what the caller gets; the line beginning with the prefix below goes to standard
// error and adds the cause. Both are compared exactly, including the typographic apostrophe and
// the dashes.
const std::string kSignInSentence = "Couldn’t reach quorvel — try again in a moment.";
const std::string kSignInLine = "tevu: sign-in network error — ";

class Session : public AuthTest {};

TEST_F(Session, LoginTrimsTheAddressAndKeepsTheRefreshToken) {
    StderrCapture err;
    // The address is wrapped in a no-break space and a tab in front, an em space and a newline
    // behind. Trimming only ASCII whitespace would leave two of the four in place.
    auto email = auth::login(*auth, " \u00A0\tada@example.com\u2003\n", kPassword);
    ASSERT_TRUE(email) << email.error();
    EXPECT_EQ(email->email, kEmail);
    EXPECT_EQ(email->keyring_error, "");

    auto grants = backend.received("POST", "/auth/v1/token");
    ASSERT_EQ(grants.size(), 1u);
    EXPECT_EQ(grants[0].query, "grant_type=password");
    // Comparing parsed JSON leaves the order of the keys open while still refusing an extra or
    // missing one.
    EXPECT_EQ(json::parse(grants[0].body), json({{"email", kEmail}, {"password", kPassword}}));
    EXPECT_EQ(grants[0].header("apikey"), backend.publishable_key());
    EXPECT_EQ(grants[0].header("Content-Type"), "application/json");
    EXPECT_FALSE(grants[0].header("Authorization"));

    auto session = held();
    ASSERT_TRUE(session);
    EXPECT_EQ(session->email, kEmail);
    EXPECT_TRUE(backend.access_token_live(session->access_token));
    // stored() reads the keyring and held() the memory. Both must have the same refresh token,
    // since a restart has only the stored one to go on.
    EXPECT_EQ(stored(), session->refresh_token);
    EXPECT_EQ(err.take(), "");
}

TEST_F(Session, LoginAnswersTheAddressAsTheBackendGaveIt) {
    // The third argument is the address the backend answers with. It differs in case from the one
    // typed, so the test can tell which of the two login returns.
    backend.add_user("Bob@Example.COM", "pw", "bob@example.com");
    EXPECT_EQ(auth::login(*auth, "Bob@Example.COM", "pw")->email, "bob@example.com");

    // Two tokens are enough for a session: without a user the address is empty, and the missing
    // expiry is no error either.
    backend.queue("POST", "/auth/v1/token", Reply::json(200, {{"access_token", "a"}, {"refresh_token", "r"}}));
    auto no_user = auth::login(*auth, "x@y.z", "pw");
    ASSERT_TRUE(no_user);
    EXPECT_EQ(no_user->email, "");
    EXPECT_EQ(held()->email, "");
    EXPECT_EQ(stored(), "r");
}

// The text is taken from error_description, then msg, then message: with "d", "m" and "x" all
// present the answer is "d". The field "error" alone is not used, nor is a value that is not a
// string, such as msg 7. The status then stands in, and a code without a standard phrase, such as
// 499, is called unknown.
TEST_F(Session, RefusedSignInAnswersTheBackendsText) {
    struct Case {
        Reply reply;
        std::string error;
    } cases[] = {
        {Reply::json(400, {{"error", "invalid_grant"}, {"error_description", "Invalid login credentials"}}),
         "Invalid login credentials"},
        {Reply::json(400, {{"error_description", "d"}, {"msg", "m"}, {"message", "x"}}), "d"},
        {Reply::json(400, {{"msg", "Email not confirmed"}, {"message", "x"}}), "Email not confirmed"},
        {Reply::json(422, {{"message", "Signups not allowed"}}), "Signups not allowed"},
        {Reply::json(400, {{"code", 400}}), "sign-in failed (400 Bad Request)"},
        {Reply::json(400, {{"msg", 7}}), "sign-in failed (400 Bad Request)"},
        {Reply::text(429, "<html>slow down</html>", "text/html"), "sign-in failed (429 Too Many Requests)"},
        {Reply::json(499, {{"error", "x"}}), "sign-in failed (499 <unknown status code>)"},
    };
    // Signing in first gives the refusals something to damage: a failed attempt must leave the
    // earlier session and its stored token as they were.
    sign_in();
    auto before = held();
    std::string token_before = stored();
    for (const auto& c : cases) {
        backend.queue("POST", "/auth/v1/token", c.reply);
        StderrCapture err;
        auto r = auth::login(*auth, kEmail, "wrong");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.error);
        EXPECT_EQ(err.take(), "");
    }
    EXPECT_EQ(held()->access_token, before->access_token);
    EXPECT_EQ(stored(), token_before);
}

// These answers say nothing about the password, so the caller gets the general sentence and the
// cause goes to standard error. Server errors and redirects belong here, and so does a 200 that
// lacks a token, has a negative expires_in or is not JSON.
TEST_F(Session, SignInWithoutAUsableAnswerGivesTheSentence) {
    struct Case {
        Reply reply;
        std::string line;  // how the standard-error line begins
    } cases[] = {
        {Reply::json(503, {{"error", "x"}}), kSignInLine + "sign-in failed (503 Service Unavailable)\n"},
        {Reply::json(502, {{"msg", "upstream down"}}), kSignInLine + "upstream down\n"},
        {Reply::json(500, {{"message", "boom"}}), kSignInLine + "boom\n"},
        // A redirect is not followed for a POST: the backend was not reached (a captive
        // portal, a proxy's sign-on page).
        {Reply::json(302, {{"error", "x"}}), kSignInLine + "sign-in failed (302 Found)\n"},
        {Reply::text(307, "", "text/html"), kSignInLine + "sign-in failed (307 Temporary Redirect)\n"},
        {Reply::json(200, {{"access_token", "a"}}), kSignInLine + "unexpected auth response: "},
        {Reply::json(200, {{"access_token", "a"}, {"refresh_token", "r"}, {"expires_in", -5}}),
         kSignInLine + "unexpected auth response: "},
        {Reply::text(200, "<html>portal</html>", "text/html"), kSignInLine + "unexpected auth response: "},
    };
    for (const auto& c : cases) {
        backend.queue("POST", "/auth/v1/token", c.reply);
        StderrCapture err;
        auto r = auth::login(*auth, kEmail, kPassword);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), kSignInSentence);
        std::string line = err.take();
        // Where the expected text ends in a newline, this and the count of one newline below fix
        // the whole line. The entries ending in a colon leave the details of the parse error open.
        EXPECT_TRUE(line.starts_with(c.line)) << line;
        EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
        // Some of these answers carry an access token, even both tokens, but nothing of an
        // unusable answer may be kept in memory or in the store.
        EXPECT_FALSE(held());
        EXPECT_EQ(stored(), "<none>");
    }
}

TEST_F(Session, SignInWithTheNetworkDownGivesTheSentenceAndOneLine) {
    // A separate Auth with an address that cannot be reached; the fixture's own backend stays out
    // of this test.
    auto offline = auth::Auth::make({fakes::unreachable_url(), backend.publishable_key()});
    StderrCapture err;
    auto r = auth::login(*offline, kEmail, kPassword);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), kSignInSentence);
    std::string line = err.take();
    EXPECT_TRUE(line.starts_with(kSignInLine)) << line;
    // The 1 stands for the final newline, so the line has to hold at least one character of cause
    // after the prefix.
    EXPECT_GT(line.size(), kSignInLine.size() + 1) << "the cause is named";
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
}

TEST_F(Session, NoSessionAndNothingStoredIsSignedOutWithoutAnyRequest) {
    StderrCapture err;
    auto token = auth::valid_token(*auth);
    ASSERT_FALSE(token);
    // The bare text, without a dash and a reason, means that there was nothing to refresh. A
    // refusal by the backend adds its reason.
    EXPECT_EQ(token.error(), "signed out");
    EXPECT_TRUE(backend.received().empty());
    EXPECT_EQ(err.take(), "");
}

TEST_F(Session, FreshTokenIsReturnedWithoutARefresh) {
    sign_in();
    auto token = auth::valid_token(*auth);
    ASSERT_TRUE(token);
    EXPECT_EQ(*token, held()->access_token);
    EXPECT_EQ(backend.grants("refresh_token"), 0u);
}

TEST_F(Session, TokenWithExactlyAMinuteLeftIsRefreshed) {
    // This is the edge of the rule: a token with 60 seconds or less left is due. Time passing
    // between the grant and the call can only lower the remainder, so the test does not depend on
    // speed.
    backend.set_access_ttl(60);  // expires_at = now + 60 at the grant
    sign_in();
    std::string first = held()->access_token;
    // Raised before the refresh, so that the new token is not due again at once.
    backend.set_access_ttl(3600);
    auto token = auth::valid_token(*auth);
    ASSERT_TRUE(token) << token.error();
    EXPECT_NE(*token, first);
    EXPECT_EQ(backend.grants("refresh_token"), 1u);
    EXPECT_EQ(stored(), held()->refresh_token) << "the rotated token is stored";
}

TEST_F(Session, PastExpiresAtIsKeptAndRefreshedOnNextUse) {
    // The refresh token must be one the backend really issued, because the later refresh is
    // answered by the backend itself and not from the queue. An expires_at of 1000 is in seconds
    // since 1970, hence long past.
    backend.queue("POST", "/auth/v1/token",
                  Reply::json(200, {{"access_token", "old"},
                                    {"refresh_token", backend.issue_refresh_token(kEmail)},
                                    {"expires_at", 1000}}));
    sign_in();
    // Sign-in takes over a past expiry as it is and does not refuse the answer; the refresh is
    // left to the next valid_token.
    EXPECT_EQ(held()->expires_at, 1000u);
    auto token = auth::valid_token(*auth);
    ASSERT_TRUE(token);
    EXPECT_NE(*token, "old");
    EXPECT_EQ(backend.grants("refresh_token"), 1u);
}

// Every 4xx in the table counts as a refusal, the 429 included: memory and store are both cleared.
// The backend's text follows the dash, or the status where there is no text.
TEST_F(Session, RefusedRefreshSignsOutAndForgetsTheStoredToken) {
    struct Case {
        Reply reply;
        std::string error;
    } cases[] = {
        {Reply::json(400, {{"error_description", "Invalid Refresh Token: Already Used"}}),
         "signed out — Invalid Refresh Token: Already Used"},
        {Reply::json(429, {{"msg", "Request rate limit reached"}}), "signed out — Request rate limit reached"},
        {Reply::text(403, ""), "signed out — sign-in failed (403 Forbidden)"},
    };
    for (const auto& c : cases) {
        // Each round needs a new sign-in, as the refusal of the round before has removed the
        // session.
        sign_in();
        // Marks the held token as expired, without which valid_token would return it and never ask
        // the backend.
        auth::invalidate(*auth, held()->access_token);
        // The query ties the reply to the refresh grant, so that a password grant on the same path
        // does not take it.
        backend.queue("POST", "/auth/v1/token?grant_type=refresh_token", c.reply);
        StderrCapture err;
        auto token = auth::valid_token(*auth);
        ASSERT_FALSE(token);
        EXPECT_EQ(token.error(), c.error);
        EXPECT_EQ(err.take(), "");
        EXPECT_FALSE(held());
        EXPECT_EQ(stored(), "<none>");
        // The reason is given once. The second call finds nothing held and nothing stored, and so
        // has only the bare text.
        EXPECT_EQ(auth::valid_token(*auth).error(), "signed out");
    }
}

TEST_F(Session, RefreshWithoutAUsableAnswerKeepsTheSession) {
    struct Case {
        Reply reply;
        std::string line;
    } cases[] = {
        {Reply::json(503, {{"msg", "maintenance"}}), kSignInLine + "maintenance\n"},
        {Reply::text(503, "<html>down</html>", "text/html"),
         kSignInLine + "sign-in failed (503 Service Unavailable)\n"},
        {Reply::text(302, "<html>portal</html>", "text/html"), kSignInLine + "sign-in failed (302 Found)\n"},
        {Reply::json(308, {{"msg", "moved"}}), kSignInLine + "moved\n"},
        {Reply::json(200, {{"refresh_token", "r"}}), kSignInLine + "unexpected auth response: "},
    };
    sign_in();
    auto session = held();
    // Once is enough for all rounds: a failed refresh leaves expires_at at 0, so each following
    // call tries again.
    auth::invalidate(*auth, held()->access_token);
    for (const auto& c : cases) {
        backend.queue("POST", "/auth/v1/token?grant_type=refresh_token", c.reply);
        StderrCapture err;
        auto token = auth::valid_token(*auth);
        ASSERT_FALSE(token);
        EXPECT_EQ(token.error(), kSignInSentence);
        EXPECT_TRUE(err.take().starts_with(c.line));
        ASSERT_TRUE(held());
        // The old refresh token has to survive, in memory and in the store, because it is the only
        // means of getting a new session once the backend answers again.
        EXPECT_EQ(held()->refresh_token, session->refresh_token);
        EXPECT_EQ(held()->expires_at, 0u);
        EXPECT_EQ(stored(), session->refresh_token);
    }
    // The expiring session is refreshed again at the next call.
    auto token = auth::valid_token(*auth);
    // The queue is used up, so the backend itself answers now. It accepts the old refresh token,
    // as none of the queued replies had consumed it.
    ASSERT_TRUE(token) << token.error();
    EXPECT_TRUE(backend.access_token_live(*token));
}

TEST_F(Session, RestoresFromTheStoredTokenAfterARestart) {
    sign_in();
    auth.reset();  // the process ends; only the stored token survives
    auth = auth::Auth::make({backend.url(), backend.publishable_key()});
    // Making an Auth does not bring the stored session into memory. That happens at the first call
    // that needs it, here status.
    EXPECT_FALSE(held());

    auto status = auth::status(*auth);
    EXPECT_TRUE(status.signed_in);
    EXPECT_EQ(status.email, kEmail);
    // The restore costs one refresh grant, whose answer also supplies the address; the store holds
    // only the token.
    EXPECT_EQ(backend.grants("refresh_token"), 1u);
    EXPECT_EQ(stored(), held()->refresh_token);
}

// A stored session that cannot be refreshed for want of network is still a session: the
// user stays signed in (captures wait in the offline queue) and only the backend's refusal
// signs out.
TEST_F(Session, RestoreWithTheBackendUnreachableKeepsTheStoredTokenAndTheSession) {
    sign_in();
    std::string token = stored();
    // This second Auth starts with an empty memory but shares the keyring with the fixture's, and
    // so finds the token that sign_in stored.
    auto offline = auth::Auth::make({fakes::unreachable_url(), backend.publishable_key()});
    StderrCapture err;
    auto status = auth::status(*offline);
    EXPECT_TRUE(status.signed_in);
    // Signed in with an empty address is a valid state: the address would have come with the
    // answer that could not be had.
    EXPECT_EQ(status.email, "");
    EXPECT_TRUE(err.take().starts_with(kSignInLine));
    EXPECT_EQ(stored(), token);
    // The lock gives access to an optional session, which is still empty: signed_in rests on the
    // stored token alone.
    EXPECT_FALSE(*offline->session.lock());
    EXPECT_EQ(api::auth_status(*offline)->dump(), R"({"email":"","signed_in":true})");
}

// Only the 400 signs out. After the other three answers the session remains, even though no valid
// access token is at hand.
TEST_F(Session, StatusOfAnExpiredSessionSaysSignedOutOnlyWhenTheBackendRefusedIt) {
    struct Case {
        Reply reply;
        bool signed_in;
    } cases[] = {
        {Reply::json(503, {{"msg", "maintenance"}}), true},
        {Reply::text(302, "<html>portal</html>", "text/html"), true},
        {Reply::json(200, {{"access_token", "a"}}), true},
        {Reply::json(400, {{"error_description", "Invalid Refresh Token: Revoked"}}), false},
    };
    for (const auto& c : cases) {
        sign_in();
        auth::invalidate(*auth, held()->access_token);
        backend.queue("POST", "/auth/v1/token?grant_type=refresh_token", c.reply);
        StderrCapture err;
        auto status = auth::status(*auth);
        EXPECT_EQ(status.signed_in, c.signed_in) << c.reply.status;
        // Unlike after a restart without network, the address is known here, because the expired
        // session is still in memory.
        EXPECT_EQ(status.email, c.signed_in ? kEmail : "") << c.reply.status;
        EXPECT_EQ(stored() != "<none>", c.signed_in) << c.reply.status;
    }
}

TEST_F(Session, InvalidateAndLogoutOnNothingAreSilent) {
    StderrCapture err;
    // There is no session for this token to match, so the call has to pass without effect.
    auth::invalidate(*auth, "at-1-ada@example.com");
    auth::logout(*auth);
    auth::logout(*auth);
    EXPECT_EQ(err.take(), "");
    EXPECT_FALSE(held());
    EXPECT_TRUE(backend.received().empty());
}

TEST_F(Session, LogoutForgetsEverythingWithoutTellingTheBackend) {
    sign_in();
    // Counted after the sign-in, which sends a request of its own.
    size_t before = backend.received().size();
    auth::logout(*auth);
    EXPECT_FALSE(held());
    EXPECT_EQ(stored(), "<none>");
    EXPECT_EQ(auth::valid_token(*auth).error(), "signed out");
    // Checked last, so that it covers the valid_token above as well: neither the logout nor a call
    // without a session sends anything.
    EXPECT_EQ(backend.received().size(), before);
}

TEST_F(Session, ConcurrentCallersWaitForOneRefresh) {
    // 30 seconds is below the one-minute limit, so all eight callers find the token due.
    backend.set_access_ttl(30);
    sign_in();
    // The renewed token must last: with another 30 seconds it would be due again, and each waiting
    // caller would refresh in its turn.
    backend.set_access_ttl(3600);
    // The delay holds the first refresh open long enough for the other threads to arrive while it
    // runs.
    backend.set_grant_delay(std::chrono::milliseconds(300));
    constexpr int kCallers = 8;
    std::vector<std::string> tokens(kCallers);
    std::vector<std::thread> callers;
    // Each thread writes only its own element of a vector that no longer grows, so the writes need
    // no lock, and they are read only after the joins.
    for (int i = 0; i < kCallers; ++i) callers.emplace_back([&, i] { tokens[i] = auth::valid_token(*auth).value(); });
    for (auto& t : callers) t.join();
    EXPECT_EQ(backend.grants("refresh_token"), 1u);
    // Equal tokens show that the waiting callers took the result of the one refresh.
    for (const auto& t : tokens) EXPECT_EQ(t, tokens[0]);
}

// ---- the sign-in commands

TEST_F(Session, LoginCommandAnswersTheAddressOrTheText) {
    auto answer = api::login(*auth, "  ada@example.com ", kPassword);
    ASSERT_TRUE(answer);
    // The exact text also shows that keyring_error is left out when the token was stored.
    EXPECT_EQ(answer->dump(), R"({"email":"ada@example.com"})");
    auto refused = api::login(*auth, kEmail, "nope");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Invalid login credentials");
}

TEST_F(Session, AuthStatusCommand) {
    // The JSON object keeps its keys sorted, so the order in the expected text is fixed: email
    // comes before signed_in.
    EXPECT_EQ(api::auth_status(*auth)->dump(), R"({"email":"","signed_in":false})");
    sign_in();
    EXPECT_EQ(api::auth_status(*auth)->dump(), R"({"email":"ada@example.com","signed_in":true})");
    auth::logout(*auth);
    // Taken after the logout, so the comparison covers just the status call, which has nothing to
    // refresh.
    size_t before = backend.received().size();
    EXPECT_EQ(api::auth_status(*auth)->dump(), R"({"email":"","signed_in":false})");
    EXPECT_EQ(backend.received().size(), before);
}

TEST_F(Session, AuthStatusOverlappingARefreshReflectsItsOutcome) {
    sign_in();
    auth::invalidate(*auth, held()->access_token);
    // The refresh about to start will be refused, so its outcome differs from the state that
    // auth_status would see without waiting.
    backend.revoke_refresh_tokens();
    backend.set_grant_delay(std::chrono::milliseconds(300));
    std::thread refresher([&] { (void)auth::valid_token(*auth); });
    // Waiting until the grant has reached the backend makes sure that the refresh is under way.
    // Its 300 ms delay then leaves time for auth_status to overlap with it.
    ASSERT_TRUE(backend.wait_until([&] { return backend.grants("refresh_token") == 1; }, std::chrono::seconds(10)));
    auto status = api::auth_status(*auth);  // waits for the refusal, then finds nothing stored
    refresher.join();
    EXPECT_EQ(status->dump(), R"({"email":"","signed_in":false})");
    // Still one grant: the status call made no refresh of its own after the refusal.
    EXPECT_EQ(backend.grants("refresh_token"), 1u);
}

TEST_F(Session, LogoutCommandTwice) {
    sign_in();
    EXPECT_TRUE(api::logout(*auth)->is_null());
    // Signing out with no session is a success like the first time, with the same null answer.
    EXPECT_TRUE(api::logout(*auth)->is_null());
    EXPECT_FALSE(held());
    EXPECT_EQ(stored(), "<none>");
}

TEST_F(Session, SignOutClearsThenTellsThePalette) {
    sign_in();
    std::vector<std::string> events;
    bool cleared_first = false;
    // The check has to run inside the callback, since after sign_out returns the order of clearing
    // and telling could no longer be seen. It takes the session lock itself, so the event has to
    // be sent with that lock released. The event is copied into a string because a string_view
    // does not own its text.
    auto answer = api::sign_out(*auth, [&](std::string_view event) {
        events.emplace_back(event);
        cleared_first = !*auth->session.lock() && !auth::keychain_load();
    });
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->is_null());
    EXPECT_EQ(events, std::vector<std::string>{"signed-out"});
    EXPECT_TRUE(cleared_first);

    // No palette: the shell passes no emitter and nothing is sent.
    EXPECT_TRUE(api::sign_out(*auth, nullptr)->is_null());
}

// Two ways to fail are tried: a server error, and an answer that contains the token but cannot be
// used because access_token is a number. The second would give the token away if the message
// quoted the body.
TEST_F(Session, TheRefreshTokenNeverReachesStandardError) {
    sign_in();
    std::string refresh = held()->refresh_token;
    StderrCapture err;
    // One call serves both attempts, as the first failure leaves the session expired.
    auth::invalidate(*auth, held()->access_token);
    backend.queue("POST", "/auth/v1/token?grant_type=refresh_token", Reply::json(503, {}));
    (void)auth::valid_token(*auth);
    backend.queue("POST", "/auth/v1/token?grant_type=refresh_token",
                  Reply::json(200, {{"access_token", 1}, {"refresh_token", refresh}}));
    (void)auth::valid_token(*auth);
    std::string written = err.take();
    // Guards the next check, which would pass without meaning if nothing had been written.
    EXPECT_FALSE(written.empty());
    EXPECT_EQ(written.find(refresh), std::string::npos) << written;
}

}  // namespace
