#pragma once
// RRULE text from the service to the store's recurrence rule, for the parts the
// mapping carries: frequency, interval, plain weekdays, an end by count or by date.
#include <optional>
#include <string>
#include <string_view>

#include "helper/store/store.hpp"

namespace tevu::helper {

// The calendar server works a series' count out again on every query. Measured here, a
// daily series of 100,000 occurrences adds nothing noticeable to a query and one of
// 1,000,000 about 3 s to every query; a daily series until 9999 adds nothing. Counts are
// held to a tenth of the harmless figure, which still spans 27 years of days.
inline constexpr long long kMaxRecurrenceCount = 10'000;
// The calendar keeps an interval in 16 bits.
inline constexpr long long kMaxRecurrenceInterval = 32'767;

// The rule as the text gives it, its count and interval as read.
std::optional<RecurrenceRule> ekRecurrence(std::string_view text);
// Why the calendar could not store the rule as given (a count or an interval beyond what
// it keeps), or none.
std::optional<std::string> beyondStoreLimits(const RecurrenceRule& rule);
// An UNTIL value: yyyyMMdd'T'HHmmss'Z' (UTC) or yyyyMMdd (midnight UTC).
std::optional<Instant> parseRRuleUntil(std::string_view value);

}  // namespace tevu::helper
