#include "recurrence.hpp"

#include <charconv>
#include <map>
#include <string>

namespace tevu::helper {

namespace {

std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

void eraseAll(std::string& text, std::string_view what) {
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at)) text.erase(at, what.size());
}

std::map<std::string, std::string> ruleParts(const std::string& text) {
    std::map<std::string, std::string> parts;
    size_t from = 0;
    while (from <= text.size()) {
        size_t to = text.find(';', from);
        if (to == std::string::npos) to = text.size();
        const std::string_view part(text.data() + from, to - from);
        const size_t eq = part.find('=');
        if (eq != std::string_view::npos && eq > 0 && eq + 1 < part.size())
            parts[std::string(part.substr(0, eq))] = std::string(part.substr(eq + 1));
        from = to + 1;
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
    for (int i = 0; i < 7; ++i)
        if (piece == names[i]) return static_cast<Weekday>(i + 1);
    return std::nullopt;
}

bool fixedDigits(std::string_view s, size_t at, size_t n, int& value) {
    value = 0;
    for (size_t i = at; i < at + n; ++i) {
        if (i >= s.size() || s[i] < '0' || s[i] > '9') return false;
        value = value * 10 + (s[i] - '0');
    }
    return true;
}

}  // namespace

std::optional<long long> readInteger(std::string_view text) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') return std::nullopt;
    }
    if (text.empty()) return std::nullopt;
    long long value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<Instant> parseRRuleUntil(std::string_view value) {
    using namespace std::chrono;
    const bool withTime = value.find('T') != std::string_view::npos;
    if (value.size() != (withTime ? 16u : 8u)) return std::nullopt;
    int y, mo, d, h = 0, mi = 0, s = 0;
    if (!fixedDigits(value, 0, 4, y) || !fixedDigits(value, 4, 2, mo) || !fixedDigits(value, 6, 2, d))
        return std::nullopt;
    if (withTime && (value[8] != 'T' || !fixedDigits(value, 9, 2, h) || !fixedDigits(value, 11, 2, mi) ||
                     !fixedDigits(value, 13, 2, s) || value[15] != 'Z' || h > 23 || mi > 59 || s > 59))
        return std::nullopt;
    const year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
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
    out.interval = n < 2 ? 1 : n;

    if (parts.contains("BYSETPOS") || parts.contains("BYMONTHDAY")) return std::nullopt;

    if (const auto byday = parts.find("BYDAY"); byday != parts.end()) {
        const std::string& list = byday->second;
        size_t from = 0;
        while (from <= list.size()) {
            size_t to = list.find(',', from);
            if (to == std::string::npos) to = list.size();
            const std::string_view piece(list.data() + from, to - from);
            if (piece.size() >= 3) return std::nullopt;
            if (auto day = weekday(piece)) out.daysOfWeek.push_back(*day);
            from = to + 1;
        }
    }

    const auto count = parts.find("COUNT");
    if (auto c = count == parts.end() ? std::nullopt : readInteger(count->second)) {
        out.count = *c;
    } else if (const auto until = parts.find("UNTIL"); until != parts.end()) {
        out.until = parseRRuleUntil(until->second);
    }
    return out;
}

}  // namespace tevu::helper
