#pragma once
// What the request commands share: the answer record, the body reader, the report of
// a network failure and the two-attempt bearer request.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "auth/auth.hpp"
#include "platform/bearer.hpp"
#include "platform/http_client.hpp"
#include "platform/result.hpp"

namespace tevu::api {

// Answers handed to the pages. Fixed records keep their field order; free-form values
// inside them keep their members sorted by name.
using PageJson = nlohmann::ordered_json;
using CommandResult = Result<PageJson>;

// A value read as free-form JSON, members in ascending byte order.
PageJson to_page_json(const nlohmann::json& value);

// {"status", "body"}, in that order.
PageJson api_response(int status, const nlohmann::json& body);

// Exactly one JSON value; otherwise {"error": the text trimmed of white space}.
nlohmann::json parse_body(std::string_view text);

// Writes "tevu: network error — <cause>" to standard error and gives the sentence
// "Couldn’t reach quorvel. Your words are safe — trying again.".
Error network_failure(std::string_view cause);

// The two-attempt bearer request (platform/bearer.hpp) on the signed-in session of
// `auth`, read for the request commands: the response, or the failure's text, a network
// failure reported with network_failure.
Result<platform::HttpResponse> send_with_bearer(auth::Auth& auth, const platform::AttemptBuilder& build);

}  // namespace tevu::api
