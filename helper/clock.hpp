#pragma once
// Calendar arithmetic in the user's local time zone (the C library's notion of it,
// TZ or /etc/localtime) and day keys in a stated zone.
#include <optional>
#include <string>

#include "helper/store/store.hpp"

namespace tevu::helper {

Instant now();

// Whole calendar days added in the local zone with the clock time kept, so a day
// across a daylight-saving change counts 23 or 25 hours. None when it cannot be formed.
std::optional<Instant> addLocalDays(Instant base, int days);

// Midnight at the start of the given local day; out-of-range parts roll over.
std::optional<Instant> localMidnight(long long year, long long month, long long day);

// The instant that the local wall clock shows at that date and time.
std::optional<Instant> localClock(int year, int month, int day, int hour, int minute, int second);

bool sameLocalDay(Instant a, Instant b);

struct CivilDate {
    int year = 1970;
    int month = 1;
    int day = 1;
};

// The calendar date of an instant: in UTC for "UTC", in the named IANA zone, or in the
// local zone for an empty or unknown name.
CivilDate dateIn(Instant t, const std::string& zone);
CivilDate localDate(Instant t);

// All-day days are named by their UTC midnight, as the service names them, so that a day
// stays the same day in every local zone. Out-of-range parts roll over.
std::optional<Instant> utcMidnight(long long year, long long month, long long day);
CivilDate utcDate(Instant t);

// The local zone's IANA name, or "UTC" when it cannot be told.
std::string localZoneName();

// Whole seconds since the epoch, rounded down, and the instant of such a count.
long long unixSeconds(Instant t);
Instant fromUnixSeconds(long long seconds);

}  // namespace tevu::helper
