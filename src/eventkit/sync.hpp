#pragma once
// One calendar sync run: access check, enabled calendars, then at most two rounds of
// snapshot -> POST /api/eventkit/sync -> apply, with the acknowledgements kept on
// disk until the service has taken them.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/result.hpp"

namespace tevu::eventkit {

struct HttpReply {
    int status = 0;
    std::optional<std::string> body;  // the body as UTF-8 text; none: it could not be read
    std::string read_error;           // the client's description when it could not
};

// What a sync run borrows from the service client's session.
class SyncSession {
public:
    virtual ~SyncSession() = default;
    // The service base URL, read afresh at every call.
    virtual std::string api_base() = 0;
    // Error: the session's own text ("signed out", ...), passed on unchanged.
    virtual Result<std::string> valid_token() = 0;
    virtual void invalidate() = 0;
    // The signed-in account's e-mail address, "" when no session is held.
    virtual std::string owner_email() = 0;
    // One request on the service client's HTTP client with "Authorization: Bearer
    // <token>" and, for a body, "Content-Type: application/json". Error: the client's
    // description of a request that got no response. With `skip_401_body` a 401's body
    // is left unread (the request is about to be repeated).
    virtual Result<HttpReply> send(std::string_view method, const std::string& url, const std::string& token,
                                   const std::optional<std::string>& json_body, bool skip_401_body) = 0;
};

// One helper operation: command word and optional input to its JSON answer.
using HelperCall = std::function<Result<nlohmann::json>(std::string_view word, const nlohmann::json* input)>;

// The network sentence of calendar sync, naming the product.
std::string unreachable_sentence();

Result<nlohmann::json> get(SyncSession& session, std::string_view path);
Result<nlohmann::json> post(SyncSession& session, std::string_view path, const nlohmann::json& body);

// {"synced": n}, {"synced": 0} or {"noAccess": true, "synced": 0}; or the failure.
Result<nlohmann::json> run_sync_inner(const HelperCall& helper, SyncSession& session);

}  // namespace tevu::eventkit
