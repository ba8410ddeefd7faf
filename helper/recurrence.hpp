#pragma once
// RRULE text from the service to the store's recurrence rule, for the parts the
// mapping carries: frequency, interval, plain weekdays, an end by count or by date.
#include <optional>
#include <string>
#include <string_view>

#include "store/store.hpp"

namespace tevu::helper {

std::optional<RecurrenceRule> ekRecurrence(std::string_view text);
// An UNTIL value: yyyyMMdd'T'HHmmss'Z' (UTC) or yyyyMMdd (midnight UTC).
std::optional<Instant> parseRRuleUntil(std::string_view value);

}  // namespace tevu::helper
