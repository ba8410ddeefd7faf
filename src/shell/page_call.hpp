#pragma once
// The access check of the page bridge, apart from WebKit: what one message from a
// page amounts to, judged by the bridge key, the calling page and the grants.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "config/capability.hpp"
#include "platform/result.hpp"

namespace tevu::shell {

struct Verdict {
    enum class Kind {
        Drop,       // not carrying this application's bridge key: never answered
        Reject,     // answered with the error
        Command,    // an application command for the router
        Operation,  // a granted shell operation
    };
    Kind kind = Kind::Drop;
    std::string error;  // Reject
    std::string name;   // Command, Operation: as the page sent it
    nlohmann::json args;
    bool raw_bytes = false;  // Command: the page sent bytes instead of a JSON value
};

// Standard error gets this line for every dropped call; it names neither key.
inline constexpr std::string_view kDroppedLine = "tevu: page bridge call dropped: it does not carry the bridge key\n";

Verdict judge_page_message(const AccessAuthority& authority, std::string_view bridge_key, std::string_view message_json,
                           const Caller& caller);

// A key for the running application's page bridge: 32 random bytes as hexadecimal.
Result<std::string> make_bridge_key();

}  // namespace tevu::shell
