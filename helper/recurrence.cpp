/*
 * Turns RRULE text into a RecurrenceRule: the text is upper-cased, stripped of its "RRULE:"
 * prefix, cut into name=value parts, and the known parts are read one by one. A missing or unknown
 * frequency, or one of a few refused parts, gives no rule at all. The store's limits are checked
 * by a separate function on the finished rule, so a caller that needs them kept must ask after the
 * conversion.
 */
#include "helper/recurrence.hpp"

#include <algorithm>
#include <map>
#include <string>

#include "helper/text.hpp"

namespace tevu::helper {

namespace {

// Only a to z change, so the result does not depend on the process locale.
std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

void eraseAll(std::string& text, std::string_view what) {
    // The search resumes at the place of the removal, because the rest of the text has moved down
    // to it.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at)) text.erase(at, what.size());
}

std::map<std::string, std::string> ruleParts(const std::string& text) {
    std::map<std::string, std::string> parts;
    for (const std::string_view part : split(text, ';')) {
        const size_t eq = part.find('=');
        // Both sides of the '=' need at least one character: "COUNT=" and "=5" count as absent. A
        // repeated name keeps its last value.
        if (eq != std::string_view::npos && eq > 0 && eq + 1 < part.size())
            parts[std::string(part.substr(0, eq))] = std::string(part.substr(eq + 1));
    }
    return parts;
}

std::optional<Frequency> frequency(const std::string& value) {
    if (value == "DAILY") return Frequency::daily;
    if (value == "WEEKLY") return Frequency::weekly;
    if (value == "MONTHLY") return Frequency::monthly;
    if (value == "YEARLY") return Frequency::yearly;
    return std::nullopt;
}

std::optional<Weekday> weekday(std::string_view piece) {
    static constexpr std::string_view names[] = {"SU", "MO", "TU", "WE", "TH", "FR", "SA"};
    // Weekdays count from Sunday as 1, so "MO" at index 1 becomes 2.
    for (int i = 0; i < 7; ++i)
        if (piece == names[i]) return static_cast<Weekday>(i + 1);
    return std::nullopt;
}

}  // namespace

std::optional<Instant> parseRRuleUntil(std::string_view value) {
    using namespace std::chrono;
    const bool withTime = value.find('T') != std::string_view::npos;
    // Checking the length first keeps the fixed indexes below in range. A 'T' anywhere demands 16
    // characters; its place at index 8 is tested further down.
    if (value.size() != (withTime ? 16u : 8u)) return std::nullopt;
    int y, mo, d, h = 0, mi = 0, s = 0;
    if (!digits(value, 0, 4, y) || !digits(value, 4, 2, mo) || !digits(value, 6, 2, d)) return std::nullopt;
    if (withTime && (value[8] != 'T' || !digits(value, 9, 2, h) || !digits(value, 11, 2, mi) ||
                     !digits(value, 13, 2, s) || value[15] != 'Z' || h > 23 || mi > 59 || s > 59))
        return std::nullopt;
    const year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
    // Refuses days the month does not have, such as 20230229.
    if (!ymd.ok()) return std::nullopt;
    return Instant(sys_days(ymd) + hours(h) + minutes(mi) + seconds(s));
}

std::optional<RecurrenceRule> ekRecurrence(std::string_view text) {
    std::string rule = upper(text);
    eraseAll(rule, "RRULE:");
    const auto parts = ruleParts(rule);

    const auto freq = parts.find("FREQ");
    if (freq == parts.end()) return std::nullopt;
    const auto f = frequency(freq->second);
    if (!f) return std::nullopt;

    RecurrenceRule out;
    out.frequency = *f;
    const auto interval = parts.find("INTERVAL");
    const long long n = interval == parts.end() ? 1 : readInteger(interval->second).value_or(1);
    // A missing, unreadable, zero or negative interval becomes 1.
    out.interval = n < 2 ? 1 : n;

    // Ignoring either part would put the series on other days, so the whole rule is refused.
    if (parts.contains("BYSETPOS") || parts.contains("BYMONTHDAY")) return std::nullopt;

    if (const auto byday = parts.find("BYDAY"); byday != parts.end()) {
        for (const std::string_view piece : split(byday->second, ',')) {
            // Three characters or more mean a numbered weekday such as "2MO" or "-1FR", which a
            // plain weekday list cannot express. Shorter unknown pieces are skipped.
            if (piece.size() >= 3) return std::nullopt;
            if (auto day = weekday(piece)) out.daysOfWeek.push_back(*day);
        }
    }

    const auto count = parts.find("COUNT");
    // A readable COUNT wins over UNTIL; an unreadable one is passed over and UNTIL is tried.
    if (auto c = count == parts.end() ? std::nullopt : readInteger(count->second)) {
        // Without any occurrence this is no series; the event stands alone.
        if (*c < 1) return std::nullopt;
        out.count = *c;
    } else if (const auto until = parts.find("UNTIL"); until != parts.end()) {
        out.until = parseRRuleUntil(until->second);
    }
    return out;
}

std::optional<std::string> beyondStoreLimits(const RecurrenceRule& rule) {
    // The limit itself is allowed: 10,000 passes and 10,001 gives the message. A rule beyond both
    // limits reports its count.
    if (rule.count && *rule.count > kMaxRecurrenceCount)
        return "the recurrenceRule's COUNT of " + std::to_string(*rule.count) + " is above " +
               std::to_string(kMaxRecurrenceCount) + ", the most occurrences the calendar can store";
    if (rule.interval > kMaxRecurrenceInterval)
        return "the recurrenceRule's INTERVAL of " + std::to_string(rule.interval) + " is above " +
               std::to_string(kMaxRecurrenceInterval) + ", the largest the calendar can store";
    return std::nullopt;
}

}  // namespace tevu::helper
