#include "lookup.hpp"

#include <cstdio>

#include "calendars.hpp"
#include "clock.hpp"
#include "text.hpp"

namespace tevu::helper {

namespace {

std::pair<Instant, Instant> windowAround(Instant base, int days) {
    return {addLocalDays(base, -days).value_or(base), addLocalDays(base, days).value_or(base)};
}

std::vector<Event> eventsAround(CalendarStore& store, Instant base, int days) {
    const auto [start, end] = windowAround(base, days);
    return store.events(start, end, std::nullopt);
}

// One event's occurrences only: a range query over every calendar misses an occurrence
// moved into the window while the rest of its series lies outside it.
std::vector<Event> occurrencesAround(CalendarStore& store, const std::string& eventId, Instant base, int days) {
    const auto [start, end] = windowAround(base, days);
    return store.occurrencesOf(eventId, start, end);
}

Instant::duration distance(Instant a, Instant b) { return a > b ? a - b : b - a; }

}  // namespace

std::optional<Event> findByMarker(CalendarStore& store, const std::string& itemId, Instant reference) {
    const auto marker = markerURL(itemId);
    if (!marker) return std::nullopt;
    const auto legacy = legacyMarkerURL(itemId);
    for (auto& e : eventsAround(store, reference, 1))
        if (e.url && (*e.url == *marker || e.url == legacy)) return std::move(e);
    return std::nullopt;
}

std::optional<Event> findOccurrence(CalendarStore& store, const std::string& eventId, Instant reference) {
    std::optional<Event> pick;
    for (auto& e : occurrencesAround(store, eventId, reference, 1)) {
        if (e.id != eventId || !e.start) continue;
        if (!pick || distance(*e.start, reference) < distance(*pick->start, reference)) pick = std::move(e);
    }
    if (!pick) return std::nullopt;
    const bool accepted = pick->allDay ? sameLocalDay(*pick->start, reference)
                                       : distance(*pick->start, reference) < kOccurrenceSlack;
    return accepted ? pick : std::nullopt;
}

std::optional<Event> findAllDayOccurrence(CalendarStore& store, const std::string& eventId,
                                          const std::string& dayKey) {
    std::vector<long long> parts;
    for (const std::string_view piece : split(dayKey, '-'))
        if (auto n = readInteger(piece)) parts.push_back(*n);
    if (parts.size() != 3) return std::nullopt;
    const auto midnight = localMidnight(parts[0], parts[1], parts[2]);
    if (!midnight) return std::nullopt;
    for (auto& e : occurrencesAround(store, eventId, *midnight, 2)) {
        if (e.id != eventId || !e.allDay || !e.start) continue;
        if (dayString(*e.start, e.timeZone.value_or("")) == dayKey) return std::move(e);
    }
    return std::nullopt;
}

std::string dayString(Instant t, const std::string& zone) {
    const CivilDate d = dateIn(t, zone);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d.year, d.month, d.day);
    return buf;
}

std::optional<std::string> utcDayKey(Instant t) {
    using namespace std::chrono;
    if (t.time_since_epoch() % days(1) != Instant::duration::zero()) return std::nullopt;
    return dayString(t, "UTC");
}

}  // namespace tevu::helper
