#pragma once
// Requests with "Authorization: Bearer": at most two attempts, a fresh token for the
// second when the first was refused.
#include <functional>
#include <string>

#include "platform/http_client.hpp"
#include "platform/result.hpp"

namespace tevu::platform {

// What a bearer request needs of the signed-in session.
class BearerSession {
public:
    virtual ~BearerSession() = default;
    // Error: the session's own text ("signed out", ...), passed on unchanged.
    virtual Result<std::string> valid_token() = 0;
    virtual void invalidate() = 0;
    // One request on the process's HTTP client, as it is.
    virtual HttpOutcome send(const HttpRequest& request) = 0;
};

// Builds one attempt's request (method, URL, body, headers other than Authorization).
using AttemptBuilder = std::function<Result<HttpRequest>()>;

// At most two attempts, each with a token from valid_token and "Authorization: Bearer".
// A 401 to the first is dropped unread, the session invalidated and the request built
// and sent once more; a 401 to the second is the answer. Error: the session's text when
// it has no token, or the builder's.
Result<HttpOutcome> send_with_bearer(BearerSession& session, const AttemptBuilder& build);

}  // namespace tevu::platform
