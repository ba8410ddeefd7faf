/*
 * Turns one request into a response or an error text for the page. send_with_bearer wraps Auth in
 * a short-lived AuthBearer, which supplies the token, sends through Auth's client and marks a
 * refused token stale; the outcome is then sorted into response, network failure or other error.
 */
#include "api/service.hpp"

#include "config/config.hpp"
#include "platform/files.hpp"
#include "platform/text.hpp"

namespace tevu::api {

PageJson to_page_json(const nlohmann::json& value) { return PageJson(value); }

PageJson api_response(int status, const nlohmann::json& body) {
    PageJson answer = PageJson::object();
    answer["status"] = status;
    answer["body"] = to_page_json(body);
    return answer;
}

nlohmann::json parse_body(std::string_view text) {
    if (auto value = platform::parse_json(text)) return std::move(*value);
    // Text that is not JSON still reaches the page: " Bad gateway " becomes {"error": "Bad
    // gateway"}.
    return {{"error", std::string(platform::trim_white_space(text))}};
}

Error network_failure(std::string_view cause) {
    platform::write_error_line("tevu: network error — " + std::string(cause));
    return fail("Couldn’t reach " + std::string(BRAND) + ". Your words are safe — trying again.");
}

namespace {

// The session held by Auth, on the process's HTTP client, for one request: the token
// refused is the one it was handed last.
class AuthBearer : public platform::BearerSession {
public:
    explicit AuthBearer(auth::Auth& auth) : auth_(auth) {}
    Result<std::string> valid_token() override {
        auto token = auth::valid_token(auth_);
        // Kept so that invalidate names the token handed out for this request: if another thread
        // has since stored a newer one, auth::invalidate finds no match and leaves it valid.
        if (token) sent_ = *token;
        return token;
    }
    void invalidate() override { auth::invalidate(auth_, sent_); }
    platform::HttpOutcome send(const platform::HttpRequest& request) override { return auth_.client->send(request); }

private:
    auth::Auth& auth_;
    std::string sent_;
};

}  // namespace

Result<platform::HttpResponse> send_with_bearer(auth::Auth& auth, const platform::AttemptBuilder& build) {
    AuthBearer session(auth);
    auto outcome = platform::send_with_bearer(session, build);
    if (!outcome) return fail(outcome.error());
    if (auto* failure = std::get_if<platform::HttpFailure>(&*outcome)) {
        // Only a missing response gets the reassuring sentence; other kinds pass their own
        // description on.
        if (failure->kind == platform::HttpFailure::Kind::NoResponse) return network_failure(failure->description);
        return fail(failure->description);
    }
    return std::get<platform::HttpResponse>(std::move(*outcome));
}

}  // namespace tevu::api
