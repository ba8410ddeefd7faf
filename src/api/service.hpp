#pragma once
// What the request commands share: the answer record, the body reader, the report of
// a network failure and the two-attempt bearer request.
#include <functional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "auth/auth.hpp"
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

struct BearerFailure {
    enum class Kind {
        Token,       // no token to be had: the session manager's text
        Build,       // the request could not be built: the client's description
        NoResponse,  // nothing came back: the client's description
        BodyRead,    // the body could not be read: the client's description
    };
    Kind kind;
    std::string text;
};

using BearerOutcome = std::variant<platform::HttpResponse, BearerFailure>;

// Builds one attempt's request (method, URL, body, headers other than Authorization).
using AttemptBuilder = std::function<Result<platform::HttpRequest>()>;

// At most two attempts, each with a token from valid_token and "Authorization: Bearer".
// A 401 to the first is dropped unread, the session invalidated and the request built
// and sent once more; a 401 to the second is the answer.
BearerOutcome send_with_bearer(auth::Auth& auth, const AttemptBuilder& build);

// The request commands' reading of a failure: a network failure is reported, the rest
// are passed on as they are.
Error command_failure(const BearerFailure& failure);

}  // namespace tevu::api
