#pragma once
// Calendar identity: logical keys, one calendar per key, the calendar listing, and the
// item marker URL that ties an event to a service item.
#include <optional>
#include <string>
#include <vector>

#include "helper/frame.hpp"

namespace tevu::helper {

inline constexpr std::string_view kMarkerPrefix = "tevu://item/";

std::string logicalKey(const Calendar& calendar);

// The store's calendars with one per logical key, the smallest identifier winning;
// each one left out is named on io.err.
std::vector<Calendar> uniqueCalendars(CalendarStore& store, Streams& io);

std::optional<std::string> hex(const std::optional<std::vector<double>>& components);

void cmdCalendars(CalendarStore& store, Streams& io);

std::optional<Calendar> firstWritableCalendar(CalendarStore& store, const std::string& key, Streams& io);
// The same choice within a list that uniqueCalendars gave.
const Calendar* firstWritableCalendar(const std::vector<Calendar>& unique, const std::string& key);

std::optional<std::string> markerURL(const std::string& itemId);
// The marker as it was written before identifiers were escaped (none where that text was
// no URL), so that events marked then are still found.
std::optional<std::string> legacyMarkerURL(const std::string& itemId);
std::optional<std::string> markerItemId(const std::optional<std::string>& url);

}  // namespace tevu::helper
