#pragma once
// Recurrence rules in libical's own form, shared by both stores so that the rule
// written into an event and the occurrences expanded from it agree.
#include <libical/ical.h>

#include <optional>

#include "helper/clock.hpp"
#include "helper/store/store.hpp"

namespace tevu::helper {

// An all-day series ends on a date (the local day of `until`), a timed one at a UTC instant.
icalrecurrencetype toIcal(const RecurrenceRule& rule, bool allDay);
// None for rules with parts the record does not carry.
std::optional<RecurrenceRule> fromIcal(const icalrecurrencetype& recur);

// A DATE value (no time of day) for the calendar date.
icaltimetype dateValue(const CivilDate& d);
// The local wall clock at an instant, without a zone; for all-day values its midnight
// (libical's iterator does not advance over DATE values).
icaltimetype floatingLocal(Instant t, bool allDay);

}  // namespace tevu::helper
