/*
 * Reads and writes the helper's JSON, converts ISO-8601 texts and sends a command word to its
 * handler. run answers the two access commands itself and passes the others on with the same store
 * and streams. Input that cannot be used turns into an empty object instead of an exception, so a
 * handler sees missing members. The member readers carry this on by giving none for a value of the
 * wrong type.
 */
#include "helper/frame.hpp"

#include <cstdio>
#include <ostream>

#include "helper/apply.hpp"
#include "helper/calendars.hpp"
#include "helper/snapshot.hpp"
#include "helper/text.hpp"

namespace tevu::helper {

using namespace std::chrono;

namespace {
// A type of its own, so that the catch in parseInput takes only the depth stop and lets other
// exceptions pass.
struct TooDeep {};
}  // namespace

Json parseInput(std::string_view bytes) {
    if (bytes.empty()) return Json::object();
    // Copying or writing out a value recurses once per level, so a deep enough input
    // would exhaust the stack; no input of ours comes near this depth.
    auto limit = [](int depth, Json::parse_event_t event, Json&) {
        // Depth counts from 0 at the outermost value, so 128 levels pass and the start of the
        // 129th throws. Returning false would merely drop that value and parse on.
        if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
            depth >= kMaxInputDepth)
            throw TooDeep{};
        return true;
    };
    Json parsed;
    try {
        // The final false turns off parse exceptions: a syntax error gives a discarded value,
        // tested below.
        parsed = Json::parse(bytes.begin(), bytes.end(), limit, false);
    } catch (const TooDeep&) {
        return Json::object();
    }
    if (parsed.is_discarded() || !parsed.is_object()) return Json::object();
    return parsed;
}

Json readStdinJSON(Streams& io) { return parseInput(io.readInput()); }

void emit(Streams& io, const Json& answer) {
    std::string line;
    try {
        // Bytes that are not valid UTF-8 are written as the replacement character; the default
        // handler would throw and lose the whole answer.
        line = answer.dump(-1, ' ', false, Json::error_handler_t::replace);
    } catch (...) {
        line = "{}";
    }
    io.out << line << '\n';
    io.out.flush();
}

// Both roundings go down, so the time of day stays between 00:00:00 and 23:59:59 for instants
// before 1970 too. Fractions of a second are dropped.
std::string iso(Instant t) {
    const auto day = floor<days>(t);
    const year_month_day ymd{day};
    const hh_mm_ss hms{floor<seconds>(t) - day};
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02lld:%02lld:%02lldZ", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<long long>(hms.hours().count()), static_cast<long long>(hms.minutes().count()),
                  static_cast<long long>(hms.seconds().count()));
    return buf;
}

std::optional<Instant> parseISO(std::string_view s) {
    int y, mo, d, h, mi, sec;
    // The shortest accepted text, "2026-03-01T09:30:00Z", has 20 characters. That length is
    // checked before the separators are indexed, and it also makes s[19] below readable.
    if (!digits(s, 0, 4, y) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
        !digits(s, 8, 2, d) || s[10] != 'T' || !digits(s, 11, 2, h) || s[13] != ':' || !digits(s, 14, 2, mi) ||
        s[16] != ':' || !digits(s, 17, 2, sec))
        return std::nullopt;
    const year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
    // Refuses dates that do not exist, such as 30 February, and a leap second written as 60.
    if (!ymd.ok() || h > 23 || mi > 59 || sec > 59) return std::nullopt;
    size_t at = 19;
    microseconds fraction{0};
    if (s[at] == '.') {
        size_t n = 0;
        long long micros = 0;
        // Digits after the sixth are read but not used, so ".1234567" gives 123456 microseconds. A
        // dot with no digit after it is refused.
        for (++at; at < s.size() && s[at] >= '0' && s[at] <= '9'; ++at, ++n)
            if (n < 6) micros = micros * 10 + (s[at] - '0');
        if (n == 0) return std::nullopt;
        // Fills up short fractions: ".25" has read 25, and four more steps make it 250000.
        for (size_t k = n; k < 6; ++k) micros *= 10;
        fraction = microseconds(micros);
    }
    seconds offset{0};
    if (at < s.size() && s[at] == 'Z') {
        ++at;
    } else if (at < s.size() && (s[at] == '+' || s[at] == '-')) {
        int oh, om;
        if (!digits(s, at + 1, 2, oh) || at + 3 >= s.size() || s[at + 3] != ':' || !digits(s, at + 4, 2, om) ||
            oh > 23 || om > 59)
            return std::nullopt;
        // The offset is how far the stated clock is ahead of UTC, so it is subtracted at the end:
        // 09:30+02:00 becomes 07:30 UTC.
        offset = hours(oh) + minutes(om);
        if (s[at] == '-') offset = -offset;
        at += 6;
    } else {
        return std::nullopt;
    }
    // Anything left after the zone makes the whole text invalid.
    if (at != s.size()) return std::nullopt;
    return Instant(sys_days(ymd) + hours(h) + minutes(mi) + seconds(sec) - offset) + fraction;
}

// find gives end() on a value that is not an object, so such a value reads as having no members.
std::optional<std::string> stringMember(const Json& object, const char* name) {
    const auto it = object.find(name);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<bool> boolMember(const Json& object, const char* name) {
    const auto it = object.find(name);
    if (it == object.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
}

// A string that parseISO refuses counts as absent too, so the caller cannot tell a bad date from a
// missing one.
std::optional<Instant> dateMember(const Json& object, const char* name) {
    const auto text = stringMember(object, name);
    return text ? parseISO(*text) : std::nullopt;
}

// The status is 1 only for an unknown word. A handler that answers with an error still ends in 0,
// so the caller has to read the answer itself.
int run(CalendarStore& store, std::string_view sub, Streams& io) {
    if (sub == "status") {
        emit(io, {{"granted", store.hasAccess()}});
        return 0;
    }
    if (sub == "permission") {
        emit(io, {{"granted", store.requestAccess()}});
        return 0;
    }
    if (sub == "calendars") {
        cmdCalendars(store, io);
        return 0;
    }
    if (sub == "snapshot") {
        cmdSnapshot(store, io);
        return 0;
    }
    if (sub == "apply") {
        cmdApply(store, io);
        return 0;
    }
    emit(io, {{"error", kUsage}});
    return 1;
}

}  // namespace tevu::helper
