// The HTTP client's own behaviour: time limit, redirects, skipping a body.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/http_client.hpp"
#include "tests/fakes/backend_fake.hpp"

using namespace tevu;
using fakes::Reply;
using platform::HttpFailure;
using platform::HttpResponse;

namespace {

// Sends real requests to small local servers and checks which of two outcomes comes back: an
// HttpResponse for an answer that was received, error statuses and unfollowed redirects included,
// or an HttpFailure when no answer came or its body broke off. Each test queues its replies before
// sending. Backend plays an ordinary server, while RawPeer serves where exact bytes matter. The
// request's fields are, in order, method, URL, headers, body and the status whose body is to be
// skipped.
std::unique_ptr<platform::HttpClient> client(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    return platform::HttpClient::create(limit);
}

TEST(HttpClient, TheTimeLimitCoversTheWait) {
    fakes::Backend server;
    Reply slow = Reply::json(200, {});
    slow.delay = std::chrono::seconds(3);  // answered in full, had the client waited
    server.queue("GET", "/slow", slow);
    // 200 ms against a reply held for 3 s. Running out of time has no kind of its own: it is
    // NoResponse, and the description tells it from other causes.
    auto outcome = client(std::chrono::milliseconds(200))->send({"GET", server.url() + "/slow", {}, {}, {}});
    auto failure = std::get_if<HttpFailure>(&outcome);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind, HttpFailure::Kind::NoResponse);
    EXPECT_NE(failure->description.find("timed out"), std::string::npos) << failure->description;
}

TEST(HttpClient, SkipsTheBodyOfTheNamedStatus) {
    fakes::Backend server;
    server.queue("GET", "/x", Reply::json(401, {{"error", std::string(100000, 'x')}}));
    // Same path and status with a short body, for the second request on the same client: skipping
    // the 100,000 characters must leave the client fit for use.
    server.queue("GET", "/x", Reply::json(401, {{"error", "read"}}));
    auto http = client();
    auto skipped = http->send({"GET", server.url() + "/x", {}, {}, 401});
    ASSERT_TRUE(std::holds_alternative<HttpResponse>(skipped));
    EXPECT_EQ(std::get<HttpResponse>(skipped).status, 401);
    // The flag tells a skipped body from one that was empty, since text is "" in both cases.
    EXPECT_TRUE(std::get<HttpResponse>(skipped).body_skipped);
    EXPECT_EQ(std::get<HttpResponse>(skipped).text, "");
    auto read = http->send({"GET", server.url() + "/x", {}, {}, {}});
    EXPECT_EQ(std::get<HttpResponse>(read).text, R"({"error":"read"})");
}

TEST(HttpClient, FollowsRedirectsButNotWithTheTokenToAnotherOrigin) {
    fakes::Backend first, second;
    Reply same = Reply::text(302, "");
    // A relative Location stays on the same server, so the token goes along to /moved.
    same.headers = {{"Location", "/moved"}};
    first.queue("GET", "/start", same);
    first.queue("GET", "/moved", Reply::json(200, {{"at", "moved"}}));
    auto http = client();
    auto outcome = http->send({"GET", first.url() + "/start", {{"Authorization", "Bearer t0k3n"}}, {}, {}});
    ASSERT_TRUE(std::holds_alternative<HttpResponse>(outcome));
    EXPECT_EQ(std::get<HttpResponse>(outcome).text, R"({"at":"moved"})");
    EXPECT_EQ(first.received("GET", "/moved").at(0).header("Authorization"), "Bearer t0k3n");

    Reply away = Reply::text(307, "");
    // The second server has a URL of its own and so is another origin: the redirect is followed,
    // but the token stays behind.
    away.headers = {{"Location", second.url() + "/elsewhere"}};
    first.queue("GET", "/away", away);
    second.queue("GET", "/elsewhere", Reply::json(200, {}));
    outcome = http->send({"GET", first.url() + "/away", {{"Authorization", "Bearer t0k3n"}}, {}, {}});
    ASSERT_TRUE(std::holds_alternative<HttpResponse>(outcome));
    EXPECT_EQ(std::get<HttpResponse>(outcome).status, 200);
    EXPECT_FALSE(second.received("GET", "/elsewhere").at(0).header("Authorization"));
}

TEST(HttpClient, ARedirectToNowhereIsNoResponse) {
    fakes::Backend server;
    Reply away = Reply::text(302, "");
    // The first hop succeeds and the second cannot connect. The outcome describes the last hop, so
    // the 302 already received is not returned.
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
    // The status line did arrive, which sets this apart from NoResponse. The part of the body that
    // came is not passed off as a complete answer.
    EXPECT_EQ(failure->kind, HttpFailure::Kind::BodyRead);
    EXPECT_FALSE(failure->description.empty());
}

// Only GET and HEAD follow a redirect. Any other method gets the redirect itself: a
// captive portal's 302 to a POST must not come back as the portal page's 200.
TEST(HttpClient, OtherMethodsAnswerTheRedirectItself) {
    struct Case {
        const char* method;
        int status;
    } cases[] = {{"POST", 302}, {"POST", 303}, {"POST", 301}, {"PUT", 307}, {"PATCH", 308}, {"DELETE", 302}};
    auto http = client();
    for (const auto& c : cases) {
        fakes::RawPeer peer;
        peer.queue("HTTP/1.1 " + std::to_string(c.status) + " Moved\r\nLocation: /portal\r\nContent-Length: 0\r\n\r\n");
        // The bait: a client that followed would take this second reply and show 200 with 13
        // characters of text. The request count below catches it as well.
        peer.queue("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 13\r\n\r\n<html></html>");
        auto outcome = http->send({c.method, peer.url() + "/api/capture", {}, std::string(R"({"a":1})"), {}});
        auto response = std::get_if<HttpResponse>(&outcome);
        ASSERT_TRUE(response) << c.method << " " << c.status;
        EXPECT_EQ(response->status, c.status) << c.method;
        EXPECT_EQ(response->text, "") << c.method;
        EXPECT_EQ(peer.requests().size(), 1u) << c.method << " " << c.status;
    }
}

// The request carries only the headers asked for, and its path as given.
TEST(HttpClient, SendsTheBodyAtOnceAndThePathAsGiven) {
    fakes::RawPeer peer;
    // Some clients announce a body this large with "Expect: 100-continue" and wait for leave to
    // send it. The header check below rules that out.
    std::string upload(1500000, 'a');
    // A client that tidied the dot segments would ask for /api/transcribe instead.
    auto outcome = client()->send({"POST", peer.url() + "/api/./x/../transcribe", {}, upload, {}});
    ASSERT_TRUE(std::holds_alternative<HttpResponse>(outcome));
    ASSERT_TRUE(peer.wait_for_requests(1, std::chrono::seconds(10)));
    std::string request = peer.requests().at(0);
    std::string head = request.substr(0, request.find("\r\n\r\n"));
    EXPECT_EQ(head.substr(0, head.find("\r\n")), "POST /api/./x/../transcribe HTTP/1.1");
    // Header names ignore case, so the search runs on a lowered copy. The leading line break ties
    // the match to the start of a header line.
    std::string lower = head;
    for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_EQ(lower.find("\r\nexpect:"), std::string::npos) << head;
    // The 4 is the blank line's "\r\n\r\n" after the head. What remains must be exactly 1,500,000
    // bytes, which leaves no room for chunk framing.
    EXPECT_EQ(request.size() - head.size() - 4, upload.size());
}

}  // namespace
