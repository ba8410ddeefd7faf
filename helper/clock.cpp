/*
 * Converts between instants and calendar dates in the local zone, in UTC or in a named zone. Local
 * work goes through toLocal and fromLocal, which wrap the C library and let it settle daylight
 * saving and out-of-range parts, while the UTC functions use chrono arithmetic and do not depend
 * on the local zone. Instants carry microseconds but the C library counts whole seconds, so
 * addLocalDays has to put the fraction back. Conversions that can fail return none or, for dates,
 * the default CivilDate.
 */
#include "helper/clock.hpp"

#include <libical/ical.h>

#include <unistd.h>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <fstream>

namespace tevu::helper {

namespace {

using std::chrono::floor;
using std::chrono::seconds;

bool toLocal(Instant t, std::tm& out) {
    const std::time_t secs = static_cast<std::time_t>(unixSeconds(t));
    return localtime_r(&secs, &out) != nullptr;
}

// mktime rolls over parts out of range, so 32 January becomes 1 February. The -1 in tm_isdst makes
// it work out daylight saving for the new date; a flag carried over from another day could shift
// the clock by an hour.
std::optional<Instant> fromLocal(std::tm tm) {
    tm.tm_isdst = -1;
    const std::time_t secs = std::mktime(&tm);
    if (secs == static_cast<std::time_t>(-1)) {
        // -1 is also one second before the epoch; tell the two apart by the round trip.
        std::tm check{};
        const std::time_t minusOne = -1;
        // mktime has filled in tm_yday by the time it succeeds, so year and day of year are enough
        // to compare the dates.
        if (!localtime_r(&minusOne, &check) || check.tm_year != tm.tm_year || check.tm_yday != tm.tm_yday ||
            check.tm_hour != tm.tm_hour || check.tm_min != tm.tm_min || check.tm_sec != tm.tm_sec)
            return std::nullopt;
    }
    return fromUnixSeconds(secs);
}

// Keeps what follows "zoneinfo/", which is 9 characters long: "/usr/share/zoneinfo/Europe/Paris"
// gives "Europe/Paris". A path without that folder gives an empty name.
std::string zoneFromPath(const std::string& path) {
    const auto at = path.find("zoneinfo/");
    return at == std::string::npos ? std::string() : path.substr(at + 9);
}

}  // namespace

Instant now() { return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now()); }

// Rounds down also before the epoch: half a second before it gives -1, where a plain cast would
// give 0.
long long unixSeconds(Instant t) { return floor<seconds>(t).time_since_epoch().count(); }

Instant fromUnixSeconds(long long s) { return Instant(seconds(s)); }

std::optional<Instant> addLocalDays(Instant base, int days) {
    std::tm tm{};
    if (!toLocal(base, tm)) return std::nullopt;
    // Tested before the addition because signed overflow is undefined.
    if ((days > 0 && tm.tm_mday > INT_MAX - days) || (days < 0 && tm.tm_mday < INT_MIN - days)) return std::nullopt;
    tm.tm_mday += days;
    auto moved = fromLocal(tm);
    if (!moved) return std::nullopt;
    // toLocal dropped the part below a second. As unixSeconds rounds down, this remainder is never
    // negative.
    return *moved + (base - floor<seconds>(base));
}

std::optional<Instant> localMidnight(long long year, long long month, long long day) {
    // These limits let the subtractions and the casts to int below stay in range; how far the
    // parts roll over is left to mktime.
    if (year < INT_MIN + 1900 || year > INT_MAX || month < INT_MIN / 2 || month > INT_MAX / 2 || day < INT_MIN / 2 ||
        day > INT_MAX / 2)
        return std::nullopt;
    std::tm tm{};
    tm.tm_year = static_cast<int>(year - 1900);
    tm.tm_mon = static_cast<int>(month - 1);
    tm.tm_mday = static_cast<int>(day);
    return fromLocal(tm);
}

std::optional<Instant> localClock(int year, int month, int day, int hour, int minute, int second) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    return fromLocal(tm);
}

bool sameLocalDay(Instant a, Instant b) {
    std::tm x{}, y{};
    return toLocal(a, x) && toLocal(b, y) && x.tm_year == y.tm_year && x.tm_yday == y.tm_yday;
}

CivilDate localDate(Instant t) {
    std::tm tm{};
    // A failed conversion gives the default date, 1970-01-01, which a caller cannot tell from the
    // real one.
    if (!toLocal(t, tm)) return {};
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
}

std::optional<Instant> utcMidnight(long long year, long long month, long long day) {
    using namespace std::chrono;
    if (year < -30000 || year > 30000 || month < -1200000 || month > 1200000 || day < -12000000 || day > 12000000)
        return std::nullopt;
    const long long months = year * 12 + (month - 1);
    // Division that rounds down, so that the remainder is 0 to 11. Month 0 of 2026 makes 24311
    // months, which is year 2025 with remainder 11: December 2025.
    const long long y = months >= 0 ? months / 12 : (months - 11) / 12;
    const auto first =
        sys_days(std::chrono::year(static_cast<int>(y)) / static_cast<unsigned>(months - y * 12 + 1) / 1);
    // Days are counted on from the first of the month, so day 0 is the last day of the month
    // before and day 32 runs into the next.
    return Instant(first + days(day - 1));
}

CivilDate utcDate(Instant t) {
    using namespace std::chrono;
    const year_month_day ymd{floor<days>(t)};
    return {static_cast<int>(ymd.year()), static_cast<int>(static_cast<unsigned>(ymd.month())),
            static_cast<int>(static_cast<unsigned>(ymd.day()))};
}

// "UTC" is handled before the named zones are looked up, and a name that libical does not know
// falls through to the local zone.
CivilDate dateIn(Instant t, const std::string& zone) {
    const std::time_t secs = static_cast<std::time_t>(unixSeconds(t));
    if (zone == "UTC") {
        std::tm tm{};
        if (!gmtime_r(&secs, &tm)) return {};
        return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
    }
    if (!zone.empty()) {
        if (icaltimezone* z = icaltimezone_get_builtin_timezone(zone.c_str())) {
            const icaltimetype tt = icaltime_from_timet_with_zone(secs, 0, z);
            return {tt.year, tt.month, tt.day};
        }
    }
    return localDate(t);
}

// Asks TZ first, then the link at /etc/localtime, then /etc/timezone. An empty TZ counts as unset
// here, while a TZ path without "zoneinfo/" gives "UTC" at once.
std::string localZoneName() {
    if (const char* tz = std::getenv("TZ"); tz && *tz) {
        std::string name = *tz == ':' ? tz + 1 : tz;
        if (name.starts_with("/")) name = zoneFromPath(name);
        return name.empty() ? "UTC" : name;
    }
    char buf[512];
    // readlink writes no terminating zero, so the string below is built from the returned length.
    const ssize_t n = readlink("/etc/localtime", buf, sizeof buf - 1);
    if (n > 0) {
        const std::string zone = zoneFromPath(std::string(buf, static_cast<size_t>(n)));
        if (!zone.empty()) return zone;
    }
    std::ifstream f("/etc/timezone");
    std::string name;
    if (f >> name && !name.empty()) return name;
    return "UTC";
}

}  // namespace tevu::helper
