/*
 * Carries page requests to the service and the backend. Each command hands send_with_bearer a
 * builder that makes the request once a token is at hand; a bad method or undecodable audio fails
 * before that. api_request and transcribe pass the page whatever status came back, while sb_select
 * turns a status outside 2xx into an error.
 */
#include "api/commands.hpp"

#include "platform/base64.hpp"
#include "platform/text.hpp"

namespace tevu::api {

CommandResult api_request(auth::Auth& auth, const std::string& method, const std::string& path,
                          const std::optional<nlohmann::json>& body) {
    std::string url = auth::api_base() + path;
    if (!platform::is_token(method)) return fail("invalid HTTP method");
    std::optional<std::string> payload;
    // A null body counts as none, so neither payload nor Content-Type is sent. Invalid UTF-8 is
    // replaced, where dump would otherwise throw.
    if (body && !body->is_null()) payload = body->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);

    // The builder may run again for the second attempt, so it copies url and payload and must not
    // move from them.
    auto response = send_with_bearer(auth, [&]() -> Result<platform::HttpRequest> {
        platform::HttpRequest request{method, url, {}, payload, {}};
        if (payload) request.headers.push_back({"Content-Type", "application/json"});
        return request;
    });
    if (!response) return fail(response.error());
    return api_response(response->status, parse_body(response->text));
}

CommandResult transcribe(auth::Auth& auth, const std::string& audio_b64, const std::string& mime,
                         const std::string& filename, const std::optional<std::string>& purpose) {
    auto audio = base64_decode(audio_b64);
    if (!audio) return fail(audio.error());
    std::string query = purpose ? "?purpose=" + *purpose : "";

    auto response = send_with_bearer(auth, [&]() -> Result<platform::HttpRequest> {
        // Encoded afresh for each attempt, so moving the form's body out below leaves audio whole
        // for the next one.
        auto form = platform::encode_form({"audio", filename, mime, *audio});
        if (!form) return fail(form.error());
        platform::HttpRequest request{"POST", auth::api_base() + "/api/transcribe" + query, {}, {}, {}};
        request.headers.push_back({"Content-Type", form->content_type});
        request.body = std::move(form->body);
        return request;
    });
    if (!response) return fail(response.error());
    return api_response(response->status, parse_body(response->text));
}

CommandResult sb_select(auth::Auth& auth, const std::string& query) {
    auto response = send_with_bearer(auth, [&]() -> Result<platform::HttpRequest> {
        platform::HttpRequest request{"GET", auth.backend.base_url + "/rest/v1/" + query, {}, {}, {}};
        request.headers.push_back({"apikey", auth.backend.publishable_key});
        return request;
    });
    if (!response) return fail(response.error());
    // A 404 becomes an error with a trimmed excerpt of the body, where api_request would answer
    // with status 404.
    if (response->status < 200 || response->status > 299)
        return fail("data query failed (" + platform::status_text(response->status) +
                    "): " + platform::excerpt(platform::trim_white_space(response->text), platform::kBodyExcerptBytes));
    auto value = platform::parse_json(response->text);
    if (!value) return fail(value.error());
    return to_page_json(*value);
}

}  // namespace tevu::api
