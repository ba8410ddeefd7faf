#pragma once
// Finding an item's event and one occurrence of a user's event before they are changed.
#include <optional>
#include <string>

#include "helper/store/store.hpp"

namespace tevu::helper {

// Occurrences closer than this to the addressed start count as the addressed one.
inline constexpr std::chrono::seconds kOccurrenceSlack{120};

// From `days` calendar days before the instant to as many after it, in the local zone; a
// bound that cannot be formed is the instant itself.
std::pair<Instant, Instant> windowAround(Instant base, int days);

std::optional<Event> findByMarker(CalendarStore& store, const std::string& itemId, Instant reference);
// The same search for many items at once (item id, reference instant), answered in their
// order; items whose windows lie close together share one store query.
std::vector<std::optional<Event>> findByMarkers(CalendarStore& store,
                                                const std::vector<std::pair<std::string, Instant>>& wanted);
std::optional<Event> findOccurrence(CalendarStore& store, const std::string& eventId, Instant reference);
std::optional<Event> findAllDayOccurrence(CalendarStore& store, const std::string& eventId, const std::string& dayKey);

// "yyyy-MM-dd" of the instant in the zone ("UTC", an IANA name, or empty for local).
std::string dayString(Instant t, const std::string& zone);
// The UTC day key of an exact UTC midnight, else none.
std::optional<std::string> utcDayKey(Instant t);

}  // namespace tevu::helper
