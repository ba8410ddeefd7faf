#pragma once
// Scripted stand-ins for the session and the calendar helper of a sync run.
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "eventkit/sync.hpp"

namespace tevu::test {

struct SentRequest {
    std::string method, url, token;
    std::optional<std::string> body;
    bool skip_401_body = false;
};

class FakeSession : public eventkit::SyncSession {
public:
    std::string base = "http://127.0.0.1:9";
    std::string owner;
    std::optional<std::string> token_error;
    std::deque<Result<eventkit::HttpReply>> replies;
    std::vector<SentRequest> sent;
    int invalidations = 0;

    void reply(int status, std::string body) { replies.push_back(eventkit::HttpReply{status, std::move(body), {}}); }
    void reply_json(const nlohmann::json& body) { reply(200, body.dump()); }

    std::string api_base() override { return base; }
    Result<std::string> valid_token() override {
        if (token_error) return fail(*token_error);
        return "token-" + std::to_string(invalidations + 1);
    }
    void invalidate() override { ++invalidations; }
    std::string owner_email() override { return owner; }
    Result<eventkit::HttpReply> send(std::string_view method, const std::string& url, const std::string& token,
                                     const std::optional<std::string>& body, bool skip_401_body) override {
        sent.push_back({std::string(method), url, token, body, skip_401_body});
        if (replies.empty()) return fail("no scripted reply");
        auto r = replies.front();
        replies.pop_front();
        return r;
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
    std::function<void(const std::string&)> on_call;

    void answer(const std::string& word, Result<nlohmann::json> a) { answers[word].push_back(std::move(a)); }

    eventkit::HelperCall call() {
        return [this](std::string_view word, const nlohmann::json* input) -> Result<nlohmann::json> {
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
