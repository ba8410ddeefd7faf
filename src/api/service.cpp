#include "api/service.hpp"

#include "platform/files.hpp"
#include "platform/text.hpp"
#include "config.hpp"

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
    return {{"error", std::string(platform::trim_white_space(text))}};
}

Error network_failure(std::string_view cause) {
    platform::write_error_line("tevu: network error — " + std::string(cause));
    return fail("Couldn’t reach " + std::string(BRAND) + ". Your words are safe — trying again.");
}

BearerOutcome send_with_bearer(auth::Auth& auth, const AttemptBuilder& build) {
    using Kind = BearerFailure::Kind;
    for (int attempt = 1;; ++attempt) {
        auto token = auth::valid_token(auth);
        if (!token) return BearerFailure{Kind::Token, token.error()};
        auto request = build();
        if (!request) return BearerFailure{Kind::Build, request.error()};
        request->headers.push_back({"Authorization", "Bearer " + *token});
        if (attempt == 1) request->skip_body_of_status = 401;

        auto outcome = auth.client->send(*request);
        if (auto* failure = std::get_if<platform::HttpFailure>(&outcome)) {
            auto kind = failure->kind == platform::HttpFailure::Kind::BodyRead ? Kind::BodyRead : Kind::NoResponse;
            return BearerFailure{kind, failure->description};
        }
        auto& response = std::get<platform::HttpResponse>(outcome);
        if (attempt == 1 && response.status == 401) {
            auth::invalidate(auth);
            continue;
        }
        return std::move(response);
    }
}

Error command_failure(const BearerFailure& failure) {
    if (failure.kind == BearerFailure::Kind::NoResponse) return network_failure(failure.text);
    return fail(failure.text);
}

}  // namespace tevu::api
