/*
 * Decides whether a page's message may go on to be carried out, and makes the key that the local
 * pages' bridge sends with it. The tests come in order: a JSON object, the bridge key, the kind,
 * the name, then the caller's rights, and the first one failed ends the judgement. A message
 * stopped before its key has matched gets a bare default Verdict; one stopped later gets an error
 * text.
 */
#include "shell/gtk/page_call.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

namespace tevu::shell::gtk {

using nlohmann::json;

namespace {

// Takes as long for a near miss as for a far one.
bool same_key(std::string_view a, std::string_view b) {
    // Two empty keys do not match, so a bridge key that was not set lets no message through.
    if (a.size() != b.size() || a.empty()) return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

Verdict reject(std::string error) {
    Verdict v;
    v.kind = Verdict::Kind::Reject;
    v.error = std::move(error);
    return v;
}

// Gives null for a missing member as well as for one of another type, so a number under "cmd" is
// refused like an absent one. The pointer is into object, which must outlive it.
const json* string_member(const json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? &*it : nullptr;
}

}  // namespace

Verdict judge_page_message(const AccessAuthority& authority, std::string_view bridge_key, std::string_view message_json,
                           const Caller& caller) {
    json message = json::parse(message_json, nullptr, false);
    if (message.is_discarded() || !message.is_object()) return {};
    const json* key = string_member(message, "key");
    if (!key || !same_key(key->get_ref<const std::string&>(), bridge_key)) return {};

    const json* kind = string_member(message, "kind");
    auto args = message.find("args");
    Verdict v;
    v.args = args == message.end() ? json::object() : *args;
    if (kind && *kind == "invoke") {
        const json* cmd = string_member(message, "cmd");
        if (!cmd) return reject("invalid page message");
        v.name = cmd->get<std::string>();
        // An unknown command is the router's to answer, with its not-found error.
        if (!authority.allows_command(v.name, caller)) return reject("command " + v.name + " not allowed");
        v.kind = Verdict::Kind::Command;
        auto raw = message.find("raw");
        // Needs the JSON boolean true: 1 or "true" leaves raw_bytes false.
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
    unsigned char bytes[32];
    size_t got = 0;
    while (got < sizeof bytes) {
        // getrandom may give fewer bytes than asked or be interrupted by a signal, so the loop
        // goes on from got until all 32 are there.
        ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(std::string("cannot make the page bridge key: ") + std::strerror(errno));
        }
        got += static_cast<size_t>(n);
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string key;
    for (unsigned char b : bytes) {
        // High half first: 0xa7 becomes "a7", so 32 bytes make a key of 64 characters.
        key += kHex[b >> 4];
        key += kHex[b & 15];
    }
    return key;
}

}  // namespace tevu::shell::gtk
