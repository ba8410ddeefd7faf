/*
 * Finds the handler for a page command, checks the call's arguments and sends back one reply.
 * dispatch looks the name up in the protocol table, whose index also selects the slot in
 * handlers_, then runs answer directly or in a spawned task. answer lets check_args reject a bad
 * call before the handler sees it, which is what allows the Args accessors to read without checks
 * of their own. Handlers have to be attached before their commands are dispatched.
 */
#include "lib/router.hpp"

#include <memory>

#include "lib/runtime.hpp"
#include "platform/diag_log.hpp"

namespace tevu::app {

namespace {

// Integers, unsigned integers and floats are separate kinds in the JSON library; they share the
// default branch.
const char* type_word(const json& v) {
    switch (v.type()) {
        case json::value_t::null:
            return "null";
        case json::value_t::boolean:
            return "boolean";
        case json::value_t::string:
            return "string";
        case json::value_t::array:
            return "array";
        case json::value_t::object:
            return "object";
        case json::value_t::binary:
            return "bytes";
        default:
            return "number";
    }
}

// Joined with wrong_type, the text for a number sent as `payload` where a string is due ends in
// "invalid type: number, expected a string".
std::string invalid(const CommandSpec& spec, std::string_view key, const std::string& why) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(spec.name) + "`: " + why;
}

std::string wrong_type(const json& v, const char* expected) {
    return std::string("invalid type: ") + type_word(v) + ", expected " + expected;
}

void answer(const Handler& handler, shell::Shell& app, shell::PageCall& call, const CommandSpec& spec) {
    if (auto bad = check_args(spec, call.args, call.raw_bytes)) {
        call.reply(fail(*bad));
        return;
    }
    static const json kEmpty = json::object();
    Call c{app, Args(call.args.is_object() ? call.args : kEmpty)};
    call.reply(handler(c));
}

}  // namespace

// Null means the key is absent; a key present with a JSON null gives a pointer to that null.
const json* Args::member(std::string_view key) const {
    auto it = object_->find(key);
    return it == object_->end() ? nullptr : &*it;
}

// The key must be a required one of the command's row, since a missing member would be
// dereferenced here. The reference points into the call's arguments and must not be kept beyond
// them.
const std::string& Args::string(std::string_view key) const { return member(key)->get_ref<const std::string&>(); }

bool Args::boolean(std::string_view key) const { return member(key)->get<bool>(); }

const json& Args::any(std::string_view key) const { return *member(key); }

std::optional<std::string> Args::optional_string(std::string_view key) const {
    const json* v = member(key);
    // An absent key and an explicit null mean the same to a handler.
    if (!v || v->is_null()) return std::nullopt;
    return v->get<std::string>();
}

std::optional<json> Args::optional_any(std::string_view key) const {
    const json* v = member(key);
    if (!v || v->is_null()) return std::nullopt;
    return *v;
}

std::optional<std::string> check_args(const CommandSpec& spec, const json& args, bool raw_bytes) {
    // A command without page arguments never looks at what the page sent.
    if (spec.args.empty()) return std::nullopt;
    // A fault in the payload as a whole has no key of its own and is reported under the row's
    // first one.
    const ArgSpec& first = spec.args.front();
    if (raw_bytes) return invalid(spec, first.key, "invalid type: bytes, expected a JSON object");
    if (!args.is_object()) return invalid(spec, first.key, wrong_type(args, "a JSON object"));
    for (const ArgSpec& a : spec.args) {
        auto it = args.find(a.key);
        bool present = it != args.end();
        // Used by the optional types only. A required string sent as null is present, and so fails
        // as a wrong type, not as a missing key.
        bool none = !present || it->is_null();
        switch (a.type) {
            case ArgType::String:
                if (!present)
                    return invalid(spec, a.key,
                                   "command " + std::string(spec.name) + " missing required key " + std::string(a.key));
                if (!it->is_string()) return invalid(spec, a.key, wrong_type(*it, "a string"));
                break;
            case ArgType::Boolean:
                if (!present)
                    return invalid(spec, a.key,
                                   "command " + std::string(spec.name) + " missing required key " + std::string(a.key));
                if (!it->is_boolean()) return invalid(spec, a.key, wrong_type(*it, "a boolean"));
                break;
            // Presence is all that is asked: an explicit null passes, a missing key does not.
            case ArgType::Any:
                if (!present)
                    return invalid(spec, a.key,
                                   "command " + std::string(spec.name) + " missing required key " + std::string(a.key));
                break;
            case ArgType::OptionalString:
                if (!none && !it->is_string()) return invalid(spec, a.key, wrong_type(*it, "a string"));
                break;
            case ArgType::OptionalAny:
                break;
        }
    }
    return std::nullopt;
}

void Router::handle(std::string_view name, Handler handler) {
    // Both failures panic at registration, so a misspelt or doubled name shows up before a page
    // sends the command.
    auto i = find_command(name);
    if (!i) panic("no page command named " + std::string(name));
    if (handlers_[*i]) panic("page command " + std::string(name) + " has a handler already");
    handlers_[*i] = std::move(handler);
}

bool Router::handles(std::string_view name) const {
    auto i = find_command(name);
    return i && handlers_[*i];
}

bool Router::dispatch(shell::Shell& app, shell::PageCall&& call) const {
    auto i = find_command(call.command);
    // Returned before the call is moved from, so the caller still holds it intact and can deal
    // with it.
    if (!i || !handlers_[*i]) return false;
    const CommandSpec& spec = command_table()[*i];
    const Handler& handler = handlers_[*i];
    if (spec.kind == Kind::Sync) {
        answer(handler, app, call, spec);
        return true;
    }
    // The task owns the call; the router keeps nothing of it.
    auto owned = std::make_shared<shell::PageCall>(std::move(call));
    // The handler and the shell are captured by reference, so this router and the shell must stay
    // alive until the task has answered.
    spawn([&handler, &app, &spec, owned] { answer(handler, app, *owned, spec); });
    return true;
}

shell::CommandHandler Router::handler() const {
    // Captures this: the router must neither move nor be destroyed while the shell holds the
    // returned handler.
    return [this](shell::Shell& app, shell::PageCall&& call) { return dispatch(app, std::move(call)); };
}

}  // namespace tevu::app
