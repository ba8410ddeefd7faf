/*
 * Gives a calendar an identity built from its source and title instead of the store's identifier,
 * and ties events to service items through a marker URL. uniqueCalendars groups the store's list
 * by logicalKey, and both the JSON listing and the search for a writable calendar start from its
 * result. markerURL escapes an identifier and markerItemId turns it back, while legacyMarkerURL
 * gives the unescaped spelling for lookups. Nothing is kept between calls: the store is asked
 * again on each uniqueCalendars call.
 */
#include "helper/calendars.hpp"

#include <cmath>
#include <cstdio>
#include <map>
#include <ostream>

namespace tevu::helper {

namespace {

// These words become the first part of logicalKey, so changing one changes the key of each
// calendar of that kind.
std::string sourceKindName(SourceKind kind) {
    switch (kind) {
        case SourceKind::local:
            return "local";
        case SourceKind::exchange:
            return "exchange";
        case SourceKind::caldav:
            return "caldav";
        case SourceKind::subscribed:
            return "subscribed";
        case SourceKind::birthdays:
            return "birthdays";
        case SourceKind::other:
            break;
    }
    return "other";
}

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The character must have passed isHex. Setting bit 0x20 turns a capital into its small letter, so
// 'B' becomes 'b' and gives 1 + 10 = 11.
int hexValue(char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

bool isAlphanumeric(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// What an identifier may hold unescaped in a marker: the characters that markers written
// before identifiers were escaped held as they stood, so those markers keep their text.
bool keptLiteral(char c) {
    // '%' and '#' are not in this list and so get escaped: a bare '%' would read as the start of
    // an escape, a '#' as the start of a fragment.
    static constexpr std::string_view punctuation = "-._~:/?@!$&'()*+,;=";
    return isAlphanumeric(c) || punctuation.find(c) != std::string_view::npos;
}

// True when the text is accepted as a URL reference as it stands (no escaping applied).
bool isValidURL(std::string_view text) {
    static constexpr std::string_view allowed = "-._~:/?#[]@!$&'()*+,;=";
    bool fragment = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (isAlphanumeric(c)) continue;
        if (c == '%') {
            // Both digits must lie inside the text, so "%4" at the very end is refused before
            // anything past it is read.
            if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])) return false;
            i += 2;
            continue;
        }
        if (c == '#') {
            if (fragment) return false;
            fragment = true;
            continue;
        }
        if (c == '[' || c == ']' || allowed.find(c) == std::string_view::npos) return false;
    }
    return true;
}

}  // namespace

// A CalDAV calendar "Team" in the source "Work" gives "caldav|Work|Team". Without a source the
// middle part is empty: "other||Team".
std::string logicalKey(const Calendar& c) {
    const std::string kind = c.source ? sourceKindName(c.source->kind) : "other";
    const std::string sourceTitle = c.source ? c.source->title : "";
    return kind + "|" + sourceTitle + "|" + c.title;
}

// Two passes are needed, because the smallest identifier for a key is known only after the whole
// list has been read. keys[i] belongs to all[i], so the two must stay in step. The result keeps
// the store's order.
std::vector<Calendar> uniqueCalendars(CalendarStore& store, Streams& io) {
    std::vector<Calendar> all = store.calendars();
    std::vector<std::string> keys;
    keys.reserve(all.size());
    std::map<std::string, std::string> kept;  // key -> smallest identifier
    for (const auto& c : all) {
        auto [it, fresh] = kept.try_emplace(keys.emplace_back(logicalKey(c)), c.id);
        // Identifiers compare as text, so "10" wins over "9". The choice does not depend on the
        // order in which the store lists its calendars.
        if (!fresh && c.id < it->second) it->second = c.id;
    }
    std::vector<Calendar> unique;
    for (size_t i = 0; i < all.size(); ++i) {
        if (kept[keys[i]] == all[i].id)
            unique.push_back(std::move(all[i]));
        else
            io.err << "tevu-calendar: skipping calendar with a duplicate identity: " << all[i].title << '\n';
    }
    return unique;
}

// Takes the first three components as red, green and blue and ignores any further ones. Each is
// scaled by 255 and rounded: 1.0, 0.5, 0.0 give 255, 128, 0 and so "#FF8000".
std::optional<std::string> hex(const std::optional<std::vector<double>>& components) {
    if (!components || components->size() < 3) return std::nullopt;
    unsigned channel[3];
    for (int i = 0; i < 3; ++i) {
        const double scaled = (*components)[static_cast<size_t>(i)] * 255.0;
        // llround has no defined result for NaN, infinity or a value too large for its type, so
        // those are turned away first.
        if (!std::isfinite(scaled) || std::fabs(scaled) > 1e15) return std::nullopt;
        channel[i] = static_cast<unsigned>(std::llround(scaled));
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, "#%02X%02X%02X", channel[0], channel[1], channel[2]);
    return std::string(buf);
}

// Without access the answer is an empty list and not an error. colorHex is left out when the
// colour cannot be written as hex.
void cmdCalendars(CalendarStore& store, Streams& io) {
    // An empty list would read as "no calendars" where there is no calendar service.
    if (auto why = store.unreachable()) {
        emit(io, {{"error", *why}});
        return;
    }
    Json entries = Json::array();
    if (store.hasAccess()) {
        for (const auto& c : uniqueCalendars(store, io)) {
            Json entry = {{"id", c.id},
                          {"logicalKey", logicalKey(c)},
                          {"title", c.title},
                          {"sourceTitle", c.source ? c.source->title : "Calendar"},
                          {"writable", c.writable}};
            if (auto colour = hex(c.colour)) entry["colorHex"] = *colour;
            entries.push_back(std::move(entry));
        }
    }
    emit(io, {{"calendars", std::move(entries)}});
}

// Returns a copy, since the list that the pointer leads into ends with this call.
std::optional<Calendar> firstWritableCalendar(CalendarStore& store, const std::string& key, Streams& io) {
    const std::vector<Calendar> unique = uniqueCalendars(store, io);
    const Calendar* c = firstWritableCalendar(unique, key);
    return c ? std::optional<Calendar>(*c) : std::nullopt;
}

// The pointer leads into the caller's list and holds only while that list lives unchanged. The
// first match in list order is taken, and null means that no calendar fits the key.
const Calendar* firstWritableCalendar(const std::vector<Calendar>& unique, const std::string& key) {
    // One that cannot be opened is given too: whether it takes writes is unknown, and the
    // caller must not take its silence for a calendar that refuses them.
    for (const auto& c : unique)
        if ((c.writable || c.readError) && logicalKey(c) == key) return &c;
    return nullptr;
}

// Any identifier (spaces, brackets, non-ASCII, '%' itself) is percent-encoded, so that it
// makes a valid URL and comes back unchanged.
std::optional<std::string> markerURL(const std::string& itemId) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text(kMarkerPrefix);
    for (const char c : itemId) {
        if (keptLiteral(c)) {
            text += c;
        } else {
            // Where char is signed, a byte above 127 is negative and would index outside the
            // digits, hence the unsigned byte. A space is 0x20, so it gives digits[2] and
            // digits[0]: "%20".
            const auto byte = static_cast<unsigned char>(c);
            text += '%';
            text += digits[byte >> 4];
            text += digits[byte & 15];
        }
    }
    return text;
}

// An identifier such as "a b" has no old marker, because a space makes the text fail isValidURL.
// For one made only of letters, digits and hyphens the result equals markerURL's.
std::optional<std::string> legacyMarkerURL(const std::string& itemId) {
    std::string text = std::string(kMarkerPrefix) + itemId;
    if (!isValidURL(text)) return std::nullopt;
    return text;
}

std::optional<std::string> markerItemId(const std::optional<std::string>& url) {
    if (!url || !url->starts_with(kMarkerPrefix) || url->size() == kMarkerPrefix.size()) return std::nullopt;
    const std::string_view encoded = std::string_view(*url).substr(kMarkerPrefix.size());
    std::string id;
    for (size_t i = 0; i < encoded.size(); ++i) {
        // A '%' without two hex digits after it is kept as it stands, so decoding does not fail on
        // such text.
        if (encoded[i] == '%' && i + 2 < encoded.size() && isHex(encoded[i + 1]) && isHex(encoded[i + 2])) {
            id += static_cast<char>(hexValue(encoded[i + 1]) * 16 + hexValue(encoded[i + 2]));
            i += 2;
        } else {
            id += encoded[i];
        }
    }
    return id;
}

}  // namespace tevu::helper
