// The sync run's two service requests: bearer token, one retry after a first 401,
// every failure turned into one text.
#include <string>

#include "config/config.hpp"
#include "eventkit/sync.hpp"
#include "platform/bearer.hpp"
#include "platform/files.hpp"
#include "platform/text.hpp"

namespace tevu::eventkit {
using nlohmann::json;

namespace {

// get and post differ only in method, body and the word in their texts.
Result<json> request(SyncSession& session, std::string_view method, std::string_view path,
                     const std::optional<std::string>& body, std::string_view word) {
    const std::string url = session.api_base() + std::string(path);
    auto outcome = platform::send_with_bearer(session, [&]() -> Result<platform::HttpRequest> {
        platform::HttpRequest request{std::string(method), url, {}, body, {}};
        if (body) request.headers.push_back({"Content-Type", "application/json"});
        return request;
    });
    if (!outcome) return fail(outcome.error());
    if (auto* failure = std::get_if<platform::HttpFailure>(&*outcome)) {
        if (failure->kind == platform::HttpFailure::Kind::BodyRead) return fail(failure->description);
        platform::write_error_line("tevu: eventkit network error \u2014 " + failure->description);
        return fail(unreachable_sentence());
    }
    const auto& response = std::get<platform::HttpResponse>(*outcome);
    const std::string& text = response.text;
    const std::string trimmed = platform::excerpt(platform::trim_white_space(text), platform::kBodyExcerptBytes);
    if (response.status < 200 || response.status > 299)
        return fail(std::string(word) + " failed (" + platform::status_text(response.status) + "): " + trimmed);
    // Depth-limited: the answer's instructions are written out again for the helper.
    auto value = platform::parse_json(text);
    if (!value) return fail(std::string(word) + " failed: " + trimmed);
    return std::move(*value);
}

}  // namespace

std::string unreachable_sentence() { return "Couldn\u2019t reach " + std::string(BRAND) + " \u2014 it\u2019ll retry."; }

Result<json> get(SyncSession& session, std::string_view path) {
    return request(session, "GET", path, std::nullopt, "query");
}

Result<json> post(SyncSession& session, std::string_view path, const json& body) {
    return request(session, "POST", path, body.dump(-1, ' ', false, json::error_handler_t::replace), "sync");
}

}  // namespace tevu::eventkit
