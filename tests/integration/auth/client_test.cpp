// The HTTP client's own behaviour: time limit, redirects, skipping a body.
#include <gtest/gtest.h>

#include <chrono>

#include "backend_fake.hpp"
#include "platform/http_client.hpp"

using namespace tevu;
using fakes::Reply;
using platform::HttpFailure;
using platform::HttpResponse;

namespace {

// Calling value() on the moved result hands over the unique_ptr, which cannot be copied. Callers
// that write client()->send(...) destroy the client at the end of that statement, so an outcome
// has to stay usable without it. The 30 s default leaves room for the tests that are not about the
// limit.
std::unique_ptr<platform::HttpClient> client(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    return std::move(platform::HttpClient::create(limit)).value();
}

TEST(HttpClient, TheTimeLimitCoversTheWait) {
    fakes::Backend server;
    Reply slow = Reply::json(200, {});
    slow.delay = std::chrono::seconds(3);  // answered in full, had the client waited
    server.queue("GET", "/slow", slow);
    // 200 ms against a delay of 3000 ms leaves a wide margin: a limit that ignored the wait for
    // the answer would end in an ordinary 200, and get_if would give null.
    auto outcome = client(std::chrono::milliseconds(200))->send({"GET", server.url() + "/slow", {}, {}, {}});
    auto failure = std::get_if<HttpFailure>(&outcome);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind, HttpFailure::Kind::NoResponse);
    EXPECT_NE(failure->description.find("timed out"), std::string::npos) << failure->description;
}

// Both replies have status 401, and only the first request names 401 in its last field. The
// difference between the two outcomes therefore comes from the request, not from the status.
TEST(HttpClient, SkipsTheBodyOfTheNamedStatus) {
    fakes::Backend server;
    server.queue("GET", "/x", Reply::json(401, {{"error", std::string(100000, 'x')}}));
    server.queue("GET", "/x", Reply::json(401, {{"error", "read"}}));
    auto http = client();
    auto skipped = http->send({"GET", server.url() + "/x", {}, {}, 401});
    ASSERT_TRUE(std::holds_alternative<HttpResponse>(skipped));
    EXPECT_EQ(std::get<HttpResponse>(skipped).status, 401);
    EXPECT_TRUE(std::get<HttpResponse>(skipped).body_skipped);
    EXPECT_EQ(std::get<HttpResponse>(skipped).text, "");
    // The same client is used again on purpose: anything left over from the 100000 skipped
    // characters would spoil this second, short body.
    auto read = http->send({"GET", server.url() + "/x", {}, {}, {}});
    EXPECT_EQ(std::get<HttpResponse>(read).text, R"({"error":"read"})");
}

TEST(HttpClient, FollowsRedirectsButNotWithTheTokenToAnotherOrigin) {
    fakes::Backend first, second;
    Reply same = Reply::text(302, "");
    // A relative Location stays on the origin that was asked, so the token has to travel along to
    // /moved.
    same.headers = {{"Location", "/moved"}};
    first.queue("GET", "/start", same);
    first.queue("GET", "/moved", Reply::json(200, {{"at", "moved"}}));
    auto http = client();
    auto outcome = http->send({"GET", first.url() + "/start", {{"Authorization", "Bearer t0k3n"}}, {}, {}});
    ASSERT_TRUE(std::holds_alternative<HttpResponse>(outcome));
    EXPECT_EQ(std::get<HttpResponse>(outcome).text, R"({"at":"moved"})");
    EXPECT_EQ(first.received("GET", "/moved").at(0).header("Authorization"), "Bearer t0k3n");

    Reply away = Reply::text(307, "");
    // An absolute Location on the second backend changes the origin. The request must still arrive
    // there, but without its Authorization header.
    away.headers = {{"Location", second.url() + "/elsewhere"}};
    first.queue("GET", "/away", away);
    second.queue("GET", "/elsewhere", Reply::json(200, {}));
    outcome = http->send({"GET", first.url() + "/away", {{"Authorization", "Bearer t0k3n"}}, {}, {}});
    ASSERT_TRUE(std::holds_alternative<HttpResponse>(outcome));
    EXPECT_EQ(std::get<HttpResponse>(outcome).status, 200);
    // at(0) throws if the second backend got no request, so a redirect that was not followed
    // cannot pass as a header that was left out.
    EXPECT_FALSE(second.received("GET", "/elsewhere").at(0).header("Authorization"));
}

TEST(HttpClient, ARedirectToNowhereIsNoResponse) {
    fakes::Backend server;
    Reply away = Reply::text(302, "");
    // The 302 itself arrives in full, yet the outcome is a failure: what counts is the end of the
    // redirect chain, not the last answer received.
    away.headers = {{"Location", fakes::unreachable_url() + "/gone"}};
    server.queue("GET", "/away", away);
    auto outcome = client()->send({"GET", server.url() + "/away", {}, {}, {}});
    auto failure = std::get_if<HttpFailure>(&outcome);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind, HttpFailure::Kind::NoResponse);
}

TEST(HttpClient, ACutBodyIsABodyReadFailure) {
    fakes::Backend server;
    Reply cut = Reply::json(200, {{"x", std::string(10000, 'x')}});
    cut.cut_short = true;
    server.queue("GET", "/cut", cut);
    auto outcome = client()->send({"GET", server.url() + "/cut", {}, {}, {}});
    auto failure = std::get_if<HttpFailure>(&outcome);
    ASSERT_TRUE(failure);
    // The status had already come when the body broke off, which sets this apart from NoResponse,
    // where no final answer was had at all.
    EXPECT_EQ(failure->kind, HttpFailure::Kind::BodyRead);
    EXPECT_FALSE(failure->description.empty());
}

}  // namespace
