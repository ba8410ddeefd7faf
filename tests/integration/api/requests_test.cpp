// api_request, transcribe and sb_select over loopback.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "api/commands.hpp"
#include "generated/build_settings.hpp"
#include "platform/base64.hpp"
#include "platform/text.hpp"
#include "tests/support/auth_fixture.hpp"

using namespace tevu;
using namespace tevu::testing;
using fakes::Reply;
using nlohmann::json;
using namespace std::string_literals;
using namespace std::chrono_literals;

namespace {

// Drives the three request calls end to end: a test scripts a peer on loopback, makes the call
// with the fixture's Auth, then checks both the answer and what reached the wire. `backend` parses
// requests and plays queued or routed replies; RawPeer keeps the raw bytes and is reached by
// pointing TEVU_API_URL at it. Replies must be in place before the call that consumes them, and
// received requests pile up for the length of a test, so counts are totals. The session is shared
// with the code under test, which replaces its token on a refresh.
const std::string kSentence = "Couldn’t reach quorvel. Your words are safe — trying again.";
// Compared as a prefix only; what follows on the line is left open.
const std::string kNetworkLine = "tevu: network error — ";

// Tests begin signed in. Those about the signed-out state call auth::logout themselves.
class Requests : public AuthTest {
protected:
    void SetUp() override {
        AuthTest::SetUp();
        sign_in();
    }
    // Reads the session anew at each call, so after a refresh it gives the new token. A test that
    // compares old and new must copy the value first. Needs a session to be held.
    std::string token() { return held()->access_token; }
};

// The head and body of a raw request.
struct Raw {
    std::string request_line;
    // A multiset, so a header sent twice shows up as two entries and breaks an equality check.
    std::multiset<std::string> header_names;  // lower case
    std::string head;
    std::string body;
    // Cuts at the first blank line, which must be present: what precedes it is the head, without a
    // closing line break, and what follows its four bytes is the body, which may hold further
    // blank lines.
    explicit Raw(const std::string& raw) {
        size_t end = raw.find("\r\n\r\n");
        head = raw.substr(0, end);
        body = raw.substr(end + 4);
        request_line = head.substr(0, head.find("\r\n"));
        // Skips the request line and its CRLF. With no headers the head is the request line alone,
        // so `pos` is already past the end and the loop does not run.
        size_t pos = request_line.size() + 2;
        while (pos < head.size()) {
            size_t next = head.find("\r\n", pos);
            // The last header has no CRLF of its own, because the head was cut in front of the
            // blank line.
            if (next == std::string::npos) next = head.size();
            std::string name = head.substr(pos, head.find(':', pos) - pos);
            // The cast matters: std::tolower is undefined for a negative value, which a plain char
            // can hold for bytes above 7F.
            for (auto& c : name) c = static_cast<char>(std::tolower((unsigned char)c));
            header_names.insert(name);
            pos = next + 2;
        }
    }
    std::string header(const std::string& name) const {
        std::string lower = head;
        for (auto& c : lower) c = static_cast<char>(std::tolower((unsigned char)c));
        size_t at = lower.find("\r\n" + name + ":");
        if (at == std::string::npos) return "<none>";
        // Two bytes for the CRLF and one for the colon: for "\r\nhost: x" found at 0 the search
        // starts at 0 + 3 + 4 = 7, the space, and stops at 8.
        size_t start = head.find_first_not_of(' ', at + 3 + name.size());
        // For the last header the find gives npos; the length is then larger than what is left,
        // and substr stops at the end of the head.
        return head.substr(start, head.find("\r\n", start) - start);
    }
};

// ---- api_request

TEST_F(Requests, SendsTheBearerAndTheJsonBodyAndAnswersStatusAndBody) {
    // Echoing the parsed body lets the one answer show both directions.
    backend.route("POST", "/api/classify", [&](const fakes::Received& r) {
        if (!backend.access_token_live(r.bearer())) return Reply::json(401, {});
        return Reply::json(200, {{"readback", "ok"}, {"items", json::array()}, {"echo", json::parse(r.body)}});
    });
    auto answer = api::api_request(*auth, "POST", "/api/classify", json{{"transcript", "milk"}, {"context", {}}});
    ASSERT_TRUE(answer) << answer.error();
    // Comparing the dump pins the key order too: "status" stands before "body", which sorted keys
    // would turn round.
    EXPECT_EQ(answer->dump(),
              R"({"status":200,"body":{"echo":{"context":null,"transcript":"milk"},"items":[],"readback":"ok"}})");
    auto sent = backend.received("POST", "/api/classify");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer " + token());
    EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
    // nlohmann::json sorts its keys, so "context" goes out first although the call names
    // "transcript" first; the empty braces became null.
    EXPECT_EQ(sent[0].body, R"({"context":null,"transcript":"milk"})");
}

TEST_F(Requests, BodyNullOrMissingSendsNoBodyAndNoContentType) {
    fakes::RawPeer peer;
    ::setenv("TEVU_API_URL", peer.url().c_str(), 1);
    // Three kinds of body: none, a JSON null and an empty object. The first two count as no body;
    // the third is a body and goes out as "{}".
    ASSERT_TRUE(api::api_request(*auth, "DELETE", "/api/items/42", std::nullopt));
    ASSERT_TRUE(api::api_request(*auth, "POST", "/api/proposals", json(nullptr)));
    ASSERT_TRUE(api::api_request(*auth, "PUT", "/api/x", json::object()));
    auto raw = peer.requests();
    ASSERT_EQ(raw.size(), 3u);
    Raw del(raw[0]), post(raw[1]), put(raw[2]);
    EXPECT_EQ(del.request_line, "DELETE /api/items/42 HTTP/1.1");
    // Equality over the whole set also rules out a Content-Length on the DELETE and anything the
    // HTTP library might add unasked, such as a User-Agent.
    EXPECT_EQ(del.header_names, (std::multiset<std::string>{"accept", "authorization", "host"}));
    EXPECT_EQ(del.body, "");
    EXPECT_EQ(post.request_line, "POST /api/proposals HTTP/1.1");
    EXPECT_EQ(post.header("content-type"), "<none>");
    EXPECT_EQ(post.header("content-length"), "0");  // says the body is empty, so no server waits for one
    EXPECT_EQ(post.body, "");
    EXPECT_EQ(put.request_line, "PUT /api/x HTTP/1.1");
    EXPECT_EQ(put.header("content-type"), "application/json");
    EXPECT_EQ(put.body, "{}");
    EXPECT_EQ(put.header("authorization"), "Bearer " + token());
}

TEST_F(Requests, MethodIsSentExactlyAsWritten) {
    fakes::RawPeer peer;
    ::setenv("TEVU_API_URL", peer.url().c_str(), 1);
    // HTTP methods are case-sensitive, so raising "get" to "GET" would send a different method.
    ASSERT_TRUE(api::api_request(*auth, "get", "/api/agenda?days=7&summary=1", std::nullopt));
    ASSERT_TRUE(api::api_request(*auth, "PURGE", "/api/cache", std::nullopt));
    // A body is not dropped because the method is GET.
    ASSERT_TRUE(api::api_request(*auth, "GET", "/api/g", json{{"q", 1}}));
    auto raw = peer.requests();
    ASSERT_EQ(raw.size(), 3u);
    EXPECT_EQ(Raw(raw[0]).request_line, "get /api/agenda?days=7&summary=1 HTTP/1.1");
    EXPECT_EQ(Raw(raw[1]).request_line, "PURGE /api/cache HTTP/1.1");
    EXPECT_EQ(Raw(raw[2]).request_line, "GET /api/g HTTP/1.1");
    EXPECT_EQ(Raw(raw[2]).body, R"({"q":1})");
}

TEST_F(Requests, PathIsSentAsGivenWithUnsafeBytesEscaped) {
    fakes::RawPeer peer;
    ::setenv("TEVU_API_URL", peer.url().c_str(), 1);
    // An escape already in the path passes through, so "%2F" does not become "%252F". The space
    // turns into "%20", and U+00E9 into its two UTF-8 bytes, "%C3%A9".
    ASSERT_TRUE(api::api_request(*auth, "DELETE", "/api/items/a%2Fb?q=x y&z=\u00E9", std::nullopt));
    ASSERT_TRUE(api::api_request(*auth, "GET", "/api/x\r\nX-Evil: 1", std::nullopt));
    auto raw = peer.requests();
    ASSERT_EQ(raw.size(), 2u);
    EXPECT_EQ(Raw(raw[0]).request_line, "DELETE /api/items/a%2Fb?q=x%20y&z=%C3%A9 HTTP/1.1");
    // A line break in the path never starts a header of its own.
    EXPECT_EQ(Raw(raw[1]).request_line, "GET /api/x%0D%0AX-Evil:%201 HTTP/1.1");
    EXPECT_EQ(Raw(raw[1]).header("x-evil"), "<none>");
}

TEST_F(Requests, HeadAnswersWithoutWaitingForABody) {
    // A response to HEAD carries no body even if its headers announce a length, so a client that
    // waited for those bytes would stall or fail.
    backend.route("HEAD", "/api/ping", [](const fakes::Received&) { return Reply::json(200, {{"ok", true}}); });
    auto answer = api::api_request(*auth, "HEAD", "/api/ping", std::nullopt);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ((*answer)["status"], 200);
}

TEST_F(Requests, InvalidMethodRejectsBeforeAnythingIsSent) {
    // Signing out first proves the order: were the session looked at before the method, the error
    // would be "signed out".
    auth::logout(*auth);
    // Taken after the sign-out, so that requests made by the sign-out itself do not count.
    size_t before = backend.received().size();
    // Empty, with a space, with a line break, and with a letter outside ASCII: none is a valid
    // HTTP token, and the space or line break would change the shape of the request line.
    for (std::string method : {""s, "GE T"s, "GET\r\nX-Evil: 1"s, "PÖST"s}) {
        auto r = api::api_request(*auth, method, "/api/x", std::nullopt);
        ASSERT_FALSE(r) << method;
        EXPECT_EQ(r.error(), "invalid HTTP method");
    }
    EXPECT_EQ(backend.received().size(), before);
}

TEST_F(Requests, SignedOutRejectsWithTheSessionText) {
    auth::logout(*auth);
    auto r = api::api_request(*auth, "GET", "/api/agenda", std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "signed out");
    EXPECT_TRUE(backend.received("GET", "/api/agenda").empty());
}

TEST_F(Requests, A401ThenSuccessAnswersTheSuccess) {
    // Copied before the call, because the refresh replaces the token in the session.
    std::string first = token();
    // Queued under the bare path, yet they serve a request that has a query; the query is checked
    // separately below.
    backend.queue("GET", "/api/agenda", Reply::json(401, {{"error", "expired"}}));
    backend.queue("GET", "/api/agenda", Reply::json(200, {{"items", {1}}}));
    auto answer = api::api_request(*auth, "GET", "/api/agenda?days=7", std::nullopt);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->dump(), R"({"status":200,"body":{"items":[1]}})");
    auto sent = backend.received("GET", "/api/agenda");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].bearer(), first);
    // The repeat must carry the refreshed token, which is also the one the session keeps
    // afterwards.
    EXPECT_NE(sent[1].bearer(), first);
    EXPECT_EQ(sent[1].bearer(), token());
    EXPECT_EQ(sent[1].query, "days=7");
    EXPECT_EQ(backend.grants("refresh_token"), 1u);
}

TEST_F(Requests, ASecond401IsTheAnswer) {
    backend.queue("POST", "/api/capture", Reply::json(401, {{"error", "first"}}));
    backend.queue("POST", "/api/capture", Reply::json(401, {{"error", "second"}}));
    // Left over on purpose: a third attempt would take this 200 and change the answer.
    backend.queue("POST", "/api/capture", Reply::json(200, {}));
    auto answer = api::api_request(*auth, "POST", "/api/capture", json{{"client_key", "k"}});
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->dump(), R"({"status":401,"body":{"error":"second"}})");
    auto sent = backend.received("POST", "/api/capture");
    ASSERT_EQ(sent.size(), 2u);
    // The repeat sends the same body, not an empty or consumed one.
    EXPECT_EQ(sent[0].body, sent[1].body);
    EXPECT_EQ(backend.grants("refresh_token"), 1u);
}

TEST_F(Requests, RefusedRefreshAfterA401SendsNothingMore) {
    backend.queue("GET", "/api/agenda", Reply::json(401, {}));
    // The 401 forces a refresh, and the refresh is refused. The caller then gets the backend's
    // reason behind "signed out — " instead of the 401, and the request is not repeated.
    backend.revoke_refresh_tokens();
    auto r = api::api_request(*auth, "GET", "/api/agenda", std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "signed out — Invalid Refresh Token: Refresh Token Not Found");
    EXPECT_EQ(backend.received("GET", "/api/agenda").size(), 1u);
}

TEST_F(Requests, AnyStatusIsAnAnswerWithItsBodyRead) {
    // A body that is exactly one JSON value is passed on as that value, so null stays null.
    // Anything else becomes its trimmed text under "error": "1 2" is two values and gives
    // {"error":"1 2"}, and an empty 204 gives {"error":""}.
    struct Case {
        // Two replies depend on decoding. The byte E9 becomes "é" through the charset in the
        // content type; the last body starts with the UTF-16 little-endian mark FF FE, so the four
        // bytes after it read as "{}".
        Reply reply;
        std::string answer;
    } cases[] = {
        {Reply::text(500, "\n  <html><body>Internal error</body></html>\n", "text/html"),
         R"({"status":500,"body":{"error":"<html><body>Internal error</body></html>"}})"},
        {Reply::text(204, "", ""), R"({"status":204,"body":{"error":""}})"},
        {Reply::json(200, nullptr), R"({"status":200,"body":null})"},
        {Reply::text(200, " \n[1, 2]\n ", "application/json"), R"({"status":200,"body":[1,2]})"},
        {Reply::text(200, "1 2", "application/json"), R"({"status":200,"body":{"error":"1 2"}})"},
        {Reply::text(400, "{\"error\":\"caf\xE9\"}", "application/json; charset=iso-8859-1"),
         R"({"status":400,"body":{"error":"café"}})"},
        {Reply::text(404, "\xFF\xFE{\0}\0"s, "application/json"), R"({"status":404,"body":{}})"},
    };
    for (const auto& c : cases) {
        backend.queue("GET", "/api/x", c.reply);
        StderrCapture err;
        auto answer = api::api_request(*auth, "GET", "/api/x", std::nullopt);
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(answer->dump(), c.answer);
        // An error status is still an answer, so no network line is printed for it.
        EXPECT_EQ(err.take(), "");
    }
}

TEST_F(Requests, BrokenBodyRejectsWithTheClientsDescription) {
    Reply cut = Reply::json(200, {{"a long", std::string(4000, 'x')}});
    // The head arrives and the body breaks off, so the service was reached. That is why neither
    // the "couldn't reach" sentence nor a network line may appear.
    cut.cut_short = true;
    backend.queue("GET", "/api/x", cut);
    StderrCapture err;
    auto r = api::api_request(*auth, "GET", "/api/x", std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error(), kSentence);
    // The wording comes from the HTTP client, so the test asks only that there is some.
    EXPECT_FALSE(r.error().empty());
    EXPECT_EQ(err.take(), "");
    EXPECT_EQ(backend.received("GET", "/api/x").size(), 1u);
}

TEST_F(Requests, NoAnswerGivesTheSentenceOneLineAndNoRetry) {
    fakes::RawPeer peer;
    peer.queue("");  // hangs up without a response
    // Two ways to get no response: a peer that takes the request and closes, and an address that
    // cannot be reached at all.
    for (const std::string& base : {peer.url(), fakes::unreachable_url()}) {
        ::setenv("TEVU_API_URL", base.c_str(), 1);
        StderrCapture err;
        auto r = api::api_request(*auth, "POST", "/api/capture", json{{"a", 1}});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), kSentence);
        std::string line = err.take();
        EXPECT_TRUE(line.starts_with(kNetworkLine)) << line;
        EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
    }
    // The peer may have acted on the POST before hanging up, so sending it again could make it
    // take effect twice.
    EXPECT_EQ(peer.requests().size(), 1u);
}

TEST_F(Requests, ServiceBaseUrlIsReadAtEveryCall) {
    // A trailing slash is kept, so the URL holds "//".
    ::setenv("TEVU_API_URL", (backend.url() + "/").c_str(), 1);
    ASSERT_TRUE(api::api_request(*auth, "GET", "/api/agenda", std::nullopt));
    // The path is matched exactly, so the doubled slash is not folded into one.
    EXPECT_EQ(backend.received("GET", "//api/agenda").size(), 1u);
    EXPECT_EQ(*api::get_api_base(), backend.url() + "/");

    // Empty: an empty base, no fallback; the path alone is no URL.
    ::setenv("TEVU_API_URL", "", 1);
    EXPECT_EQ(*api::get_api_base(), "");
    StderrCapture err;
    auto r = api::api_request(*auth, "GET", "/api/agenda", std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), kSentence);
    EXPECT_TRUE(err.take().starts_with(kNetworkLine));

    // Not UTF-8, or unset: the built-in default.
    ::setenv("TEVU_API_URL", "http://127.0.0.1:1/\xFF", 1);
    // The byte FF cannot occur in UTF-8. The whole value is given up rather than repaired,
    // although the part before it is a URL.
    EXPECT_EQ(*api::get_api_base(), build::kDefaultApiUrl);
    ::unsetenv("TEVU_API_URL");
    EXPECT_EQ(*api::get_api_base(), build::kDefaultApiUrl);

    // Back at the fake: the next call follows.
    ::setenv("TEVU_API_URL", backend.url().c_str(), 1);
    ASSERT_TRUE(api::api_request(*auth, "GET", "/api/agenda", std::nullopt));
    // Still one: the first call was recorded under "//api/agenda", and the one with the empty base
    // reached no server.
    EXPECT_EQ(backend.received("GET", "/api/agenda").size(), 1u);
}

TEST_F(Requests, OnlyHttpAndHttpsAreSpoken) {
    // The "#" turns the appended path into a fragment, so a client that spoke file: would open the
    // bare file and answer with its content. The third base has no scheme at all.
    for (const char* base : {"file:///etc/passwd#", "ftp://127.0.0.1:1", "127.0.0.1:1", "gopher://127.0.0.1:1"}) {
        ::setenv("TEVU_API_URL", base, 1);
        StderrCapture err;
        auto r = api::api_request(*auth, "GET", "/api/agenda", std::nullopt);
        ASSERT_FALSE(r) << base;
        EXPECT_EQ(r.error(), kSentence);
        EXPECT_TRUE(err.take().starts_with(kNetworkLine));
    }
}

// GET /api/agenda from that many threads at once; the answers.
std::vector<std::string> agenda_burst(auth::Auth& auth, int calls) {
    // Sized before the threads start: each writes only its own element, so no lock is needed and
    // nothing is moved under them.
    std::vector<std::string> answers(calls);
    std::vector<std::thread> threads;
    for (int i = 0; i < calls; ++i)
        threads.emplace_back(
            [&, i] { answers[i] = api::api_request(auth, "GET", "/api/agenda", std::nullopt)->dump(); });
    // The threads hold references to `answers` and `auth`, so they must end before this function
    // returns.
    for (auto& t : threads) t.join();
    return answers;
}

TEST_F(Requests, ConcurrentRequestsOnAnExpiredSessionMakeOneRefresh) {
    backend.route("GET", "/api/agenda", [&](const fakes::Received& r) {
        return backend.access_token_live(r.bearer()) ? Reply::json(200, {{"ok", true}}) : Reply::json(401, {});
    });
    // Marks the token as no longer usable on the client's side, so the calls find out before
    // sending and not through a 401.
    auth::invalidate(*auth, token());
    // Keeps the one refresh under way long enough for the other threads to arrive and have to wait
    // for it.
    backend.set_grant_delay(std::chrono::milliseconds(300));
    constexpr int kCalls = 12;
    for (const auto& a : agenda_burst(*auth, kCalls)) EXPECT_EQ(a, R"({"status":200,"body":{"ok":true}})");
    EXPECT_EQ(backend.grants("refresh_token"), 1u);
    // One request per call: none was refused and had to be repeated.
    EXPECT_EQ(backend.received("GET", "/api/agenda").size(), static_cast<size_t>(kCalls));
}

// The service expires the session's token: every request of a burst gets a 401, most of
// them after the first one's refresh has already replaced the token. Only the first may
// force a refresh; the others take the token it brought.
TEST_F(Requests, OneExpiryInABurstMakesOneRefresh) {
    // Atomic because the route runs for several requests at once. `stale` numbers the refusals
    // within a burst; `grants_before` is the refresh count at its start, so a held-back refusal
    // can tell this burst's refresh from earlier ones.
    std::atomic<int> stale{0};
    std::atomic<size_t> grants_before{0};
    backend.route("GET", "/api/agenda", [&](const fakes::Received& r) {
        if (backend.access_token_live(r.bearer())) return Reply::json(200, {{"ok", true}});
        // The first refusal goes out at once; the rest once its refresh has been asked for.
        if (stale++ > 0) backend.wait_until([&] { return backend.grants("refresh_token") > grants_before; }, 10s);
        return Reply::json(401, {{"error", "token expired"}});
    });
    constexpr int kBursts = 3, kCalls = 8;
    for (int burst = 1; burst <= kBursts; ++burst) {
        // The session is not told, so the whole burst may set out with a dead token. Both counters
        // are reset before the threads start, while no request is running.
        backend.reject_access_tokens();
        stale = 0;
        grants_before = backend.grants("refresh_token");
        for (const auto& a : agenda_burst(*auth, kCalls)) EXPECT_EQ(a, R"({"status":200,"body":{"ok":true}})");
        // The count runs over the whole test, so after burst 2 it must be 2: one more for each
        // burst.
        EXPECT_EQ(backend.grants("refresh_token"), static_cast<size_t>(burst)) << "after burst " << burst;
    }
}

// ---- transcribe

TEST_F(Requests, TranscribeUploadsExactlyOnePart) {
    fakes::RawPeer peer;
    ::setenv("TEVU_API_URL", peer.url().c_str(), 1);
    // Holds a NUL, a line break and a line that looks like a boundary, so the bytes survive only
    // if carried by length and unescaped. The `s` suffix keeps the literal from ending at the NUL.
    std::string audio = "RIFF\x00\x01\x02\xFF\r\n--not-a-boundary\r\n"s;
    auto answer = api::transcribe(*auth, base64_encode(audio), "audio/webm;codecs=opus", "clip.webm", "correction");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->dump(), R"({"status":200,"body":{}})");

    ASSERT_EQ(peer.requests().size(), 1u);
    Raw raw(peer.requests()[0]);
    EXPECT_EQ(raw.request_line, "POST /api/transcribe?purpose=correction HTTP/1.1");
    EXPECT_EQ(raw.header("authorization"), "Bearer " + token());
    std::string type = raw.header("content-type");
    ASSERT_TRUE(type.starts_with("multipart/form-data; boundary=")) << type;
    // Taken from the header, so the test fixes no boundary value but demands that header and body
    // agree.
    std::string boundary = type.substr(type.find('=') + 1);
    // Comparing the whole body proves there is a single part, that the media type is passed on as
    // written, and that the closing boundary ends in "--" and a line break.
    EXPECT_EQ(raw.body, "--" + boundary +
                            "\r\n"
                            "Content-Disposition: form-data; name=\"audio\"; filename=\"clip.webm\"\r\n"
                            "Content-Type: audio/webm;codecs=opus\r\n"
                            "\r\n" +
                            audio + "\r\n--" + boundary + "--\r\n");
    EXPECT_EQ(raw.header("content-length"), std::to_string(raw.body.size()));
    // Also rules out Transfer-Encoding and Expect: the length is announced and the body follows
    // without asking first.
    std::multiset<std::string> expected{"accept", "authorization", "content-length", "content-type", "host"};
    EXPECT_EQ(raw.header_names, expected);
}

TEST_F(Requests, TranscribePurposeQuery) {
    // A missing purpose and an empty one differ: the first leaves out the "?", the second sends
    // "?purpose=".
    struct Case {
        std::optional<std::string> purpose;
        bool has_query;
        std::string query;
    } cases[] = {{std::nullopt, false, ""}, {"correction", true, "purpose=correction"}, {"", true, "purpose="}};
    for (const auto& c : cases) {
        backend.queue("POST", "/api/transcribe", Reply::json(200, {{"transcript", "milk"}}));
        // Empty text is valid base64 for zero bytes, so the part is still sent, with no content.
        auto answer = api::transcribe(*auth, "", "audio/wav", "a.wav", c.purpose);
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(answer->dump(), R"({"status":200,"body":{"transcript":"milk"}})");
        // Earlier rounds are still in the list, so only the last entry belongs to this case.
        auto sent = backend.received("POST", "/api/transcribe").back();
        EXPECT_EQ(sent.has_query, c.has_query);
        EXPECT_EQ(sent.query, c.query);
        ASSERT_EQ(sent.parts.size(), 1u);
        EXPECT_EQ(sent.parts[0].name, "audio");
        EXPECT_EQ(sent.parts[0].filename, "a.wav");
        EXPECT_EQ(sent.parts[0].content_type, "audio/wav");
        EXPECT_EQ(sent.parts[0].content, "");
    }
}

TEST_F(Requests, TranscribeRefusesBadBase64BeforeAnythingElse) {
    // Signed out, so a check of the session ahead of the decoding would show as "signed out".
    auth::logout(*auth);
    size_t before = backend.received().size();
    // In turn: missing padding, a line break, two characters of the URL-safe alphabet, and
    // leftover bits. "QR" is 010000 010001: eight bits make "A" and the last four, 0001, are not
    // zero; the strict form is "QQ==".
    for (const char* text : {"QQ", "QUJD\nRA==", "QUJ-", "QUJ_", "QR=="}) {
        auto r = api::transcribe(*auth, text, "audio/wav", "a.wav", std::nullopt);
        ASSERT_FALSE(r) << text;
        EXPECT_EQ(r.error(), base64_decode(text).error());
    }
    EXPECT_EQ(backend.received().size(), before);
}

TEST_F(Requests, TranscribeRefusesABadMediaTypeOnceATokenIsHad) {
    for (const char* mime : {"", "audio", "audio/"}) {
        auto r = api::transcribe(*auth, "QUJD", mime, "a.wav", std::nullopt);
        ASSERT_FALSE(r) << mime;
        EXPECT_NE(r.error().find("media type"), std::string::npos) << r.error();
    }
    EXPECT_TRUE(backend.received("POST", "/api/transcribe").empty());
    auth::logout(*auth);
    // The same bad media type now reports the session instead. So the order is base64, then token,
    // then media type.
    EXPECT_EQ(api::transcribe(*auth, "QUJD", "audio", "a.wav", std::nullopt).error(), "signed out");
}

TEST_F(Requests, TranscribeAfterA401UploadsTheSameBytesAgain) {
    backend.queue("POST", "/api/transcribe", Reply::json(401, {}));
    backend.queue("POST", "/api/transcribe", Reply::json(400, {{"error", "audio too short"}}));
    auto answer = api::transcribe(*auth, base64_encode("abc\x01"), "audio/mp4", "r.mp4", std::nullopt);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->dump(), R"({"status":400,"body":{"error":"audio too short"}})");
    auto sent = backend.received("POST", "/api/transcribe");
    ASSERT_EQ(sent.size(), 2u);
    // The upload has to outlive the first attempt, so that the repeat carries the full audio.
    for (const auto& s : sent) {
        ASSERT_EQ(s.parts.size(), 1u);
        EXPECT_EQ(s.parts[0].content, "abc\x01");
    }
    EXPECT_NE(sent[0].bearer(), sent[1].bearer());

    // The numbers show which of the two refusals is handed back: the second.
    backend.queue("POST", "/api/transcribe", Reply::json(401, {{"n", 1}}));
    backend.queue("POST", "/api/transcribe", Reply::json(401, {{"n", 2}}));
    EXPECT_EQ(api::transcribe(*auth, "", "audio/mp4", "r.mp4", std::nullopt)->dump(),
              R"({"status":401,"body":{"n":2}})");
}

TEST_F(Requests, TranscribeWithTheNetworkDown) {
    ::setenv("TEVU_API_URL", fakes::unreachable_url().c_str(), 1);
    StderrCapture err;
    auto r = api::transcribe(*auth, "QUJD", "audio/wav", "a.wav", std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), kSentence);
    std::string line = err.take();
    EXPECT_TRUE(line.starts_with(kNetworkLine));
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
}

// ---- sb_select

TEST_F(Requests, SelectReadsFromTheBackendNotTheService) {
    ::setenv("TEVU_API_URL", fakes::unreachable_url().c_str(), 1);
    // The service address is dead here, so these rows can only have come over the backend's own
    // address.
    backend.set_table("profiles", json::array({{{"timezone", "Europe/Vienna"}}}));
    auto rows = api::sb_select(*auth, "profiles?select=timezone&limit=1");
    ASSERT_TRUE(rows) << rows.error();
    EXPECT_EQ(rows->dump(), R"([{"timezone":"Europe/Vienna"}])");
    auto sent = backend.received("GET", "/rest/v1/profiles");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].query, "select=timezone&limit=1");
    // Both credentials go along: the key names the project, the bearer token the user.
    EXPECT_EQ(sent[0].header("apikey"), backend.publishable_key());
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer " + token());
}

TEST_F(Requests, SelectSendsTheQueryUnencoded) {
    backend.set_table("projects", json::array());
    // The parentheses and commas belong to the filter's syntax and must arrive as they are.
    EXPECT_EQ(api::sb_select(*auth, "projects?status=in.(active,on_hold)&select=id,name")->dump(), "[]");
    EXPECT_EQ(backend.received("GET", "/rest/v1/projects").back().query, "status=in.(active,on_hold)&select=id,name");
    // An empty query asks for the bare root, which is no table, so its answer is queued.
    backend.queue("GET", "/rest/v1/", Reply::json(200, json::array()));
    EXPECT_TRUE(api::sb_select(*auth, ""));
    EXPECT_EQ(backend.received("GET", "/rest/v1/").size(), 1u);
}

TEST_F(Requests, SelectAnswersOnly2xxJson) {
    // 299 still counts as success and 300 does not. A successful body must be exactly one JSON
    // value, so an empty one and "[1] [2]" fail despite the 200. A refusal gives the status, its
    // reason phrase and the trimmed body.
    struct Case {
        Reply reply;
        std::optional<std::string> rows;  // else the error must begin with `error`
        std::string error;
    } cases[] = {
        {Reply::text(299, "\n[{\"id\":1}]\n", "application/json"), R"([{"id":1}])", ""},
        {Reply::text(200, "", "application/json"), std::nullopt, "parse error"},
        {Reply::text(200, "[1] [2]", "application/json"), std::nullopt, "parse error"},
        {Reply::text(404, "  {\"code\":\"42P01\",\"message\":\"relation \\\"nope\\\" does not exist\"}\n",
                     "application/json"),
         std::nullopt,
         R"(data query failed (404 Not Found): {"code":"42P01","message":"relation \"nope\" does not exist"})"},
        {Reply::text(300, " many ", "text/plain"), std::nullopt, "data query failed (300 Multiple Choices): many"},
        {Reply::text(500, "", "text/plain"), std::nullopt, "data query failed (500 Internal Server Error): "},
        // Only the start of a long body.
        {Reply::text(502, std::string(1u << 20, 'g'), "text/plain"), std::nullopt,
         "data query failed (502 Bad Gateway): " + std::string(tevu::platform::kBodyExcerptBytes - 3, 'g') + "\u2026"},
    };
    // In the long case the ellipsis takes three bytes in UTF-8, so kBodyExcerptBytes - 3 letters
    // plus the ellipsis fill the limit exactly.
    for (const auto& c : cases) {
        backend.queue("GET", "/rest/v1/domains", c.reply);
        auto r = api::sb_select(*auth, "domains?select=*");
        if (c.rows) {
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ(r->dump(), *c.rows);
        } else {
            ASSERT_FALSE(r);
            EXPECT_TRUE(r.error().starts_with(c.error)) << r.error().substr(0, 200);
            // The parser words its own errors, so only their start is compared. These are compared
            // in full, or text after an empty body would go unnoticed.
            if (c.error.starts_with("data query failed")) {
                EXPECT_EQ(r.error(), c.error);
            }
        }
    }
}

TEST_F(Requests, SelectRetriesOnceAfterA401) {
    backend.set_table("domains", json::array({{{"id", 1}}}));
    // A queued reply goes ahead of the table; once it is used up, the repeat is answered from the
    // table.
    backend.queue("GET", "/rest/v1/domains", Reply::json(401, {{"message", "JWT expired"}}));
    EXPECT_EQ(api::sb_select(*auth, "domains")->dump(), R"([{"id":1}])");
    EXPECT_EQ(backend.received("GET", "/rest/v1/domains").size(), 2u);

    backend.queue("GET", "/rest/v1/domains", Reply::json(401, {{"message", "first"}}));
    backend.queue("GET", "/rest/v1/domains", Reply::text(401, " {\"message\":\"JWT expired\"} ", "application/json"));
    auto r = api::sb_select(*auth, "domains");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), R"(data query failed (401 Unauthorized): {"message":"JWT expired"})");
    // Two requests from the first call and two from this one.
    EXPECT_EQ(backend.received("GET", "/rest/v1/domains").size(), 4u);
}

TEST_F(Requests, SelectFailures) {
    Reply cut = Reply::json(200, json::array({std::string(5000, 'x')}));
    cut.cut_short = true;
    backend.queue("GET", "/rest/v1/domains", cut);
    {
        // The inner block ends this capture before the next one begins.
        StderrCapture err;
        auto r = api::sb_select(*auth, "domains");
        ASSERT_FALSE(r);
        EXPECT_FALSE(r.error().starts_with("data query failed"));
        EXPECT_EQ(err.take(), "");
    }
    // sb_select takes its address from the Auth, not from TEVU_API_URL, so being offline needs a
    // second Auth. It is given a copy of the live session, or the call would stop at "signed out"
    // before touching the network.
    auto offline = auth::Auth::make({fakes::unreachable_url(), backend.publishable_key()});
    *offline->session.lock() = held();
    StderrCapture err;
    auto r = api::sb_select(*offline, "domains");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), kSentence);
    EXPECT_TRUE(err.take().starts_with(kNetworkLine));
    auth::logout(*auth);
    EXPECT_EQ(api::sb_select(*auth, "domains").error(), "signed out");
}

}  // namespace
