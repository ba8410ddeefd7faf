/*
 * Turns the token endpoint's JSON answers into typed records, and a granted one into a Session
 * with an absolute expiry. The text is parsed and checked to be an object, then a Reader picks out
 * the members and remembers a fault, and the record is returned only if none was noted.
 * session_from settles the expiry that token_is_fresh compares with the clock. The caller passes
 * the time in, and nothing is kept between calls.
 */
#include "auth/session.hpp"

#include <limits>

#include <nlohmann/json.hpp>

#include "platform/text.hpp"

namespace tevu::auth {

namespace {

// Compares before adding because unsigned addition wraps: with b = 60 and a ten below the maximum,
// the result is the maximum. A wrapped sum would be tiny, and a far-off expiry would look long
// past.
uint64_t add_saturating(uint64_t a, uint64_t b) {
    return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

using json = nlohmann::json;

const char* kind_of(const json& v) {
    switch (v.type()) {
        case json::value_t::null:
            return "null";
        case json::value_t::boolean:
            return "a boolean";
        case json::value_t::number_unsigned:
            return "an unsigned integer";
        // The parser stores 5 as unsigned and -5 as a signed integer, so this kind means a
        // negative number in parsed text.
        case json::value_t::number_integer:
            return "a negative integer";
        case json::value_t::number_float:
            return "a floating point number";
        case json::value_t::string:
            return "a string";
        case json::value_t::array:
            return "an array";
        case json::value_t::object:
            return "an object";
        default:
            return "an unknown value";
    }
}

// Reads members of one record; the first fault wins.
class Reader {
public:
    // The object is held by reference and must outlive the Reader.
    Reader(const json& object, const char* record) : object_(object), record_(record) {}

    // Nothing comes back both for an absent member and for one of the wrong kind; only the second
    // leaves a fault, so callers check fault() before using the record.
    std::optional<std::string> text(const char* name) {
        const json* v = member(name);
        if (!v) return std::nullopt;
        if (!v->is_string()) return wrong(name, *v, "a string"), std::nullopt;
        return v->get<std::string>();
    }
    std::optional<uint64_t> unsigned_integer(const char* name) {
        const json* v = member(name);
        if (!v) return std::nullopt;
        // Refuses -5 and also 3600.0, which the parser stores as a float.
        if (!v->is_number_unsigned()) return wrong(name, *v, "an unsigned integer"), std::nullopt;
        return v->get<uint64_t>();
    }
    const json* object(const char* name) {
        const json* v = member(name);
        if (v && !v->is_object()) return wrong(name, *v, "an object"), nullptr;
        return v;
    }
    std::string required_text(const char* name) {
        auto value = text(name);
        // A member of the wrong kind has already set fault_ in text(), so this message is left for
        // an absent or null one. The empty string returned below is then only a placeholder.
        if (!value && !fault_ && !member(name)) fault_ = "missing field `" + std::string(name) + "` in " + record_;
        return value.value_or("");
    }
    void take_fault(std::optional<std::string> fault) {
        if (!fault_) fault_ = std::move(fault);
    }
    const std::optional<std::string>& fault() const { return fault_; }

private:
    const json* member(const char* name) const {
        auto it = object_.find(name);
        return it == object_.end() || it->is_null() ? nullptr : &*it;
    }
    void wrong(const char* name, const json& v, const char* expected) {
        if (!fault_)
            fault_ = std::string("invalid type: ") + kind_of(v) + ", expected " + expected + " for field `" + name +
                     "` in " + record_;
    }

    const json& object_;
    std::string record_;
    std::optional<std::string> fault_;
};

// Parses and checks that the value is an object.
Result<json> record_object(std::string_view text, const char* record) {
    auto parsed = platform::parse_json(text);
    if (!parsed) return parsed;
    if (!parsed->is_object()) return fail(std::string("invalid type: ") + kind_of(*parsed) + ", expected " + record);
    return parsed;
}

}  // namespace

// The comparison is strict: at now = 1000 a token expiring at 1060 is stale and one expiring at
// 1061 is fresh.
bool token_is_fresh(const Session& session, uint64_t now) { return add_saturating(now, 60) < session.expires_at; }

Result<GoTrueSession> read_gotrue_session(std::string_view text) {
    auto parsed = record_object(text, "struct GoTrueSession");
    if (!parsed) return fail(parsed.error());
    Reader r(*parsed, "struct GoTrueSession");
    GoTrueSession s;
    s.access_token = r.required_text("access_token");
    s.refresh_token = r.required_text("refresh_token");
    s.expires_in = r.unsigned_integer("expires_in");
    s.expires_at = r.unsigned_integer("expires_at");
    if (const json* user = r.object("user")) {
        Reader u(*user, "struct GoTrueUser");
        s.user = GoTrueUser{u.text("email")};
        // The nested reader keeps its own fault, which would be lost unless handed over before the
        // check below. A fault already found in the outer members stays.
        r.take_fault(u.fault());
    }
    if (r.fault()) return fail(*r.fault());
    return s;
}

Result<GoTrueError> read_gotrue_error(std::string_view text) {
    auto parsed = record_object(text, "struct GoTrueError");
    if (!parsed) return fail(parsed.error());
    Reader r(*parsed, "struct GoTrueError");
    GoTrueError e{r.text("error_description"), r.text("msg"), r.text("message")};
    if (r.fault()) return fail(*r.fault());
    return e;
}

Session session_from(GoTrueSession answer, uint64_t now) {
    Session s;
    s.access_token = std::move(answer.access_token);
    s.refresh_token = std::move(answer.refresh_token);
    if (answer.user && answer.user->email) s.email = std::move(*answer.user->email);
    // An expires_at of 0 still counts as given. Without it, at now = 1000, an expires_in of 600
    // gives 1600, and neither member gives 4600.
    if (answer.expires_at)
        s.expires_at = *answer.expires_at;
    else if (answer.expires_in)
        s.expires_at = add_saturating(now, *answer.expires_in);
    else
        s.expires_at = add_saturating(now, 3600);
    return s;
}

}  // namespace tevu::auth
