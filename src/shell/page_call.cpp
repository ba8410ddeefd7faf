/*
 * Turns one page message into a verdict in a fixed order: parse, compare the key, then check the
 * grant for the named command or operation. Until the key matches, failures end in the default
 * verdict, Drop; after that they become Reject with an error text.
 */
#include "shell/page_call.hpp"

#include "platform/sodium_library.hpp"

namespace tevu::shell {

using nlohmann::json;

namespace {

// Takes as long for a near miss as for a far one.
bool same_key(std::string_view a, std::string_view b) {
    // An empty key matches nothing, not even another empty one. The lengths must agree first,
    // since sodium_memcmp reads the same number of bytes from both.
    if (a.size() != b.size() || a.empty()) return false;
    // Without the library there is no key to match either: make_bridge_key failed.
    auto sodium = platform::sodium_library();
    return sodium && (*sodium)->sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

Verdict reject(std::string error) {
    Verdict v;
    v.kind = Verdict::Kind::Reject;
    v.error = std::move(error);
    return v;
}

// Null covers both a missing member and one that is not a string. The pointer refers into the
// object and must not outlive it.
const json* string_member(const json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? &*it : nullptr;
}

}  // namespace

Verdict judge_page_message(const AccessAuthority& authority, std::string_view bridge_key, std::string_view message_json,
                           const Caller& caller) {
    // With exceptions turned off, malformed text yields a discarded value instead of a throw.
    json message = json::parse(message_json, nullptr, false);
    if (message.is_discarded() || !message.is_object()) return {};
    const json* key = string_member(message, "key");
    if (!key || !same_key(key->get_ref<const std::string&>(), bridge_key)) return {};

    const json* kind = string_member(message, "kind");
    auto args = message.find("args");
    Verdict v;
    // Absent arguments become an empty object; a present value is copied whatever its JSON type.
    v.args = args == message.end() ? json::object() : *args;
    if (kind && *kind == "invoke") {
        const json* cmd = string_member(message, "cmd");
        if (!cmd) return reject("invalid page message");
        v.name = cmd->get<std::string>();
        // An unknown command is the router's to answer, with its not-found error.
        if (!authority.allows_command(v.name, caller)) return reject("command " + v.name + " not allowed");
        v.kind = Verdict::Kind::Command;
        auto raw = message.find("raw");
        // Only the JSON boolean true counts; 1 or "true" leaves the flag false.
        v.raw_bytes = raw != message.end() && *raw == true;
        return v;
    }
    if (kind && *kind == "op") {
        const json* op = string_member(message, "op");
        if (!op) return reject("invalid page message");
        v.name = op->get<std::string>();
        if (!authority.allows_operation(v.name, caller)) return reject("operation " + v.name + " not allowed");
        v.kind = Verdict::Kind::Operation;
        return v;
    }
    return reject("invalid page message");
}

Result<std::string> make_bridge_key() {
    auto key = platform::random_hex(32);
    // A failure is returned as an error, so the caller never receives an empty key in its place.
    if (!key) return fail("cannot make the page bridge key: " + key.error());
    return key;
}

}  // namespace tevu::shell
