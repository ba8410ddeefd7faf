/*
 * Finds events in the store again, by the marker URL of a service item or by event identifier and
 * time. Marker searches are sorted by time and grouped, so that neighbouring ones share a store
 * query, and the answers go back into the order of the request. Occurrence searches ask for one
 * event around a reference and then test whether the nearest hit is close enough. All-day events
 * are matched by their UTC day, which dayString writes as text.
 */
#include "helper/lookup.hpp"

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <unordered_map>

#include "helper/calendars.hpp"
#include "helper/clock.hpp"
#include "helper/text.hpp"

namespace tevu::helper {

// A side that cannot be formed falls back to base, so the window shrinks and the search still
// runs.
std::pair<Instant, Instant> windowAround(Instant base, int days) {
    return {addLocalDays(base, -days).value_or(base), addLocalDays(base, days).value_or(base)};
}

namespace {

// One event's occurrences only: a range query over every calendar misses an occurrence
// moved into the window while the rest of its series lies outside it.
std::vector<Event> occurrencesAround(CalendarStore& store, const std::string& eventId, Instant base, int days) {
    const auto [start, end] = windowAround(base, days);
    return store.occurrencesOf(eventId, start, end);
}

Instant::duration distance(Instant a, Instant b) { return a > b ? a - b : b - a; }

}  // namespace

std::optional<Event> findByMarker(CalendarStore& store, const std::string& itemId, Instant reference) {
    // findByMarkers returns one slot per wanted entry, found or not, so front() exists here.
    return std::move(findByMarkers(store, {{itemId, reference}}).front());
}

std::vector<std::optional<Event>> findByMarkers(CalendarStore& store,
                                                const std::vector<std::pair<std::string, Instant>>& wanted) {
    // Sorting moves the searches about; index remembers which slot of the result each one fills.
    struct Search {
        size_t index;
        std::string marker;
        std::optional<std::string> legacy;
        Instant start, end;
    };
    std::vector<Search> searches;
    for (size_t i = 0; i < wanted.size(); ++i) {
        auto marker = markerURL(wanted[i].first);
        if (!marker) continue;
        const auto [start, end] = windowAround(wanted[i].second, 1);
        searches.push_back({i, std::move(*marker), legacyMarkerURL(wanted[i].first), start, end});
    }
    // The grouping below looks only at the next search, so it needs them in order of start.
    std::sort(searches.begin(), searches.end(), [](const Search& a, const Search& b) { return a.start < b.start; });
    std::vector<std::optional<Event>> found(wanted.size());
    // Searches whose windows touch share one query, up to a span that keeps the expansion
    // of long series small.
    constexpr auto kLongestQuery = std::chrono::days(62);
    for (size_t first = 0; first < searches.size();) {
        size_t last = first;
        Instant end = searches[first].end;
        // References at noon on 1, 2 and 20 March give windows of 28 February to 2 March, 1 to 3
        // March and 19 to 21 March. The first two share one query up to 3 March, and the third
        // gets its own.
        while (last + 1 < searches.size() && searches[last + 1].start <= end &&
               searches[last + 1].end - searches[first].start <= kLongestQuery)
            end = std::max(end, searches[++last].end);
        const std::vector<Event> events = store.events(searches[first].start, end, std::nullopt);
        // The keys are views into the URLs held by events, so events must stay alive and unchanged
        // while the map is used.
        std::unordered_map<std::string_view, std::vector<size_t>> byURL;  // in store order
        for (size_t k = 0; k < events.size(); ++k)
            if (events[k].url) byURL[*events[k].url].push_back(k);
        for (size_t s = first; s <= last; ++s) {
            const Search& search = searches[s];
            std::optional<size_t> pick;
            // Both spellings are tried. Where they are the same text the second pass finds the
            // same event and changes nothing.
            for (const auto* url : {&search.marker, search.legacy ? &*search.legacy : nullptr}) {
                const auto it = url ? byURL.find(*url) : byURL.end();
                if (it == byURL.end()) continue;
                for (size_t k : it->second) {
                    // The shared query can reach beyond this search's own window, so each hit is
                    // checked against that window again.
                    if (!overlaps(events[k], search.start, search.end)) continue;
                    // The hit that comes first in store order wins, whichever spelling it has.
                    // Positions under one URL rise, so the first that overlaps ends the inner
                    // loop.
                    if (!pick || k < *pick) pick = k;
                    break;
                }
            }
            // Copied and not moved, because another search in the group may pick the same event.
            if (pick) found[search.index] = events[*pick];
        }
        first = last + 1;
    }
    return found;
}

std::optional<Event> findOccurrence(CalendarStore& store, const std::string& eventId, Instant reference) {
    std::optional<Event> pick;
    for (auto& e : occurrencesAround(store, eventId, reference, 1)) {
        // Events without a start are passed over, which is why pick->start can be read without a
        // test below.
        if (e.id != eventId || !e.start) continue;
        // On equal distance the one listed earlier stays.
        if (!pick || distance(*e.start, reference) < distance(*pick->start, reference)) pick = std::move(e);
    }
    if (!pick) return std::nullopt;
    // An all-day occurrence counts when it falls on the reference's UTC day, whatever the hour: a
    // start at 00:00 matches a reference at 15:00. A timed one must lie closer than
    // kOccurrenceSlack; a distance equal to it is refused.
    const bool accepted = pick->allDay ? dayString(*pick->start, "UTC") == dayString(reference, "UTC")
                                       : distance(*pick->start, reference) < kOccurrenceSlack;
    return accepted ? pick : std::nullopt;
}

std::optional<Event> findAllDayOccurrence(CalendarStore& store, const std::string& eventId, const std::string& dayKey) {
    std::vector<long long> parts;
    for (const std::string_view piece : split(dayKey, '-'))
        if (auto n = readInteger(piece)) parts.push_back(*n);
    // Pieces that are not integers were left out above, so a key with too few numbers ends here.
    if (parts.size() != 3) return std::nullopt;
    const auto midnight = utcMidnight(parts[0], parts[1], parts[2]);
    if (!midnight) return std::nullopt;
    for (auto& e : occurrencesAround(store, eventId, *midnight, 2)) {
        if (e.id != eventId || !e.allDay || !e.start) continue;
        // The match is on text, and dayString pads with zeros, so a key must read "2026-03-01";
        // "2026-3-1" would match no day.
        if (dayString(*e.start, "UTC") == dayKey) return std::move(e);
    }
    return std::nullopt;
}

std::string dayString(Instant t, const std::string& zone) {
    const CivilDate d = dateIn(t, zone);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d.year, d.month, d.day);
    return buf;
}

// Gives a key only for an instant exactly on UTC midnight: 2026-03-01T00:00:00Z gives
// "2026-03-01", one second later gives none. The remainder is zero at midnights before 1970 as
// well.
std::optional<std::string> utcDayKey(Instant t) {
    using namespace std::chrono;
    if (t.time_since_epoch() % days(1) != Instant::duration::zero()) return std::nullopt;
    return dayString(t, "UTC");
}

}  // namespace tevu::helper
