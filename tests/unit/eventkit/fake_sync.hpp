/*
 * Lets a test play a whole sync run without a server or the real helper. The test queues answers
 * in FakeSession and FakeHelper, hands them to the code under test and afterwards reads what was
 * asked of them. Requests take their answers from one queue and helper calls from one queue per
 * command word, oldest first; an empty queue gives a failure instead of waiting. Nothing here is
 * locked, so the records should be read once the run is over.
 */
#pragma once
// Scripted stand-ins for the session and the calendar helper of a sync run.
#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "eventkit/sync.hpp"

namespace tevu::test {

// A scripted answer: a status and body, or no body and the client's description of why.
struct HttpReply {
    int status = 0;
    std::optional<std::string> body;
    std::string read_error;
};

struct SentRequest {
    std::string method, url, token;
    std::optional<std::string> body;
    // True when the request asked the client not to read the body of a 401 answer.
    bool skip_401_body = false;
};

class FakeSession : public eventkit::SyncSession {
public:
    std::string base = "http://127.0.0.1:9";
    std::string owner;
    // While set, every call for a token fails with this text; it is not used up like a reply.
    std::optional<std::string> token_error;
    // A failed Result plays a server that did not respond, a reply without a body one whose body
    // could not be read.
    std::deque<Result<HttpReply>> replies;
    std::vector<SentRequest> sent;
    int invalidations = 0;

    FakeSession() = default;
    explicit FakeSession(std::string signed_in_as) : owner(std::move(signed_in_as)) {}

    void reply(int status, std::string body) { replies.push_back(HttpReply{status, std::move(body), {}}); }
    void reply_json(const nlohmann::json& body) { reply(200, body.dump()); }

    std::string api_base() override { return base; }
    Result<std::string> valid_token() override {
        if (token_error) return fail(*token_error);
        // The number grows with each invalidation: "token-1" at first, "token-2" after one. The
        // token noted in a sent request thus shows whether a retry used a fresh one.
        return "token-" + std::to_string(invalidations + 1);
    }
    void invalidate() override { ++invalidations; }
    std::string owner_email() override { return owner; }
    platform::HttpOutcome send(const platform::HttpRequest& request) override {
        using Kind = platform::HttpFailure::Kind;
        // Stays empty when the request has no bearer header; the 7 characters cut off below are
        // "Bearer " with its space.
        std::string token;
        for (const auto& h : request.headers)
            if (h.name == "Authorization" && h.value.starts_with("Bearer ")) token = h.value.substr(7);
        // Noted before a reply is looked for, so a request without a scripted reply is on record
        // too.
        sent.push_back({request.method, request.url, token, request.body, request.skip_body_of_status == 401});
        if (replies.empty()) return platform::HttpFailure{Kind::NoResponse, "no scripted reply"};
        auto r = replies.front();
        replies.pop_front();
        if (!r) return platform::HttpFailure{Kind::NoResponse, r.error()};
        if (!r->body) return platform::HttpFailure{Kind::BodyRead, r->read_error};
        return platform::HttpResponse{r->status, *r->body};
    }
};

class FakeHelper {
public:
    struct Call {
        std::string word;
        std::optional<nlohmann::json> input;
    };
    std::map<std::string, std::deque<Result<nlohmann::json>>> answers;
    std::vector<Call> calls;
    // Runs after the call is noted and before its answer is looked up, so it can still queue the
    // answer to that same call.
    std::function<void(const std::string&)> on_call;

    void answer(const std::string& word, Result<nlohmann::json> a) { answers[word].push_back(std::move(a)); }

    // The returned function points back to this object, which must stay alive and in place while
    // it is used.
    eventkit::HelperCall call() {
        return [this](std::string_view word, const nlohmann::json* input) -> Result<nlohmann::json> {
            // The input is copied because the pointer belongs to the caller; null is kept as no
            // input.
            calls.push_back({std::string(word), input ? std::optional(*input) : std::nullopt});
            if (on_call) on_call(std::string(word));
            auto& q = answers[std::string(word)];
            if (q.empty()) return fail("no scripted answer for " + std::string(word));
            auto a = q.front();
            q.pop_front();
            return a;
        };
    }
    std::vector<std::string> words() const {
        std::vector<std::string> w;
        for (const auto& c : calls) w.push_back(c.word);
        return w;
    }
};

}  // namespace tevu::test
