#pragma once
// One calendar sync run: access check, enabled calendars, then at most two rounds of
// snapshot -> POST /api/eventkit/sync -> apply, with the acknowledgements kept on
// disk until the service has taken them.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/bearer.hpp"
#include "platform/result.hpp"

namespace tevu::eventkit {

// What a sync run borrows from the service client's session: its bearer requests
// (Content-Type application/json with a body) and these.
class SyncSession : public platform::BearerSession {
public:
    // The service base URL, read afresh at every call.
    virtual std::string api_base() = 0;
    // The signed-in account's e-mail address, "" when no session is held.
    virtual std::string owner_email() = 0;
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
