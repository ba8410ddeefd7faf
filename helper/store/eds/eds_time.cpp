/*
 * Translates between the store's instants and libical times, and between a RECURRENCE-ID property
 * and its text handle. Reading resolves a TZID to a zone first and then turns the value into an
 * instant; writing picks a zone first and then builds the DTSTART or DTEND in it. A handle is the
 * TZID, a bar and the time text, such as Europe/Berlin|20240115T090000, and the functions that
 * take one apart rely on that layout.
 */
#include "helper/store/eds/eds_time.hpp"

#include <libecal/libecal.h>

#include "helper/clock.hpp"

namespace tevu::helper::eds {

std::string icalUtcText(time_t t) {
    return icaltime_as_ical_string(icaltime_from_timet_with_zone(t, 0, icaltimezone_get_utc_timezone()));
}

icaltimezone* utc() { return icaltimezone_get_utc_timezone(); }

// The calendar's own definition wins over libical's built-in zones, which are tried by TZID and
// then by location name. The zone returned is borrowed, so callers must not free it.
icaltimezone* resolveZone(ECalClient* client, const char* tzid) {
    if (!tzid || !*tzid) return nullptr;
    ICalTimezone* zone = nullptr;
    if (e_cal_client_get_timezone_sync(client, tzid, &zone, nullptr, nullptr) && zone)
        return static_cast<icaltimezone*>(i_cal_object_get_native(I_CAL_OBJECT(zone)));
    if (icaltimezone* z = icaltimezone_get_builtin_timezone_from_tzid(tzid)) return z;
    return icaltimezone_get_builtin_timezone(tzid);
}

std::optional<Instant> instantOf(const icaltimetype& tt, icaltimezone* zone) {
    if (icaltime_is_null_time(tt) || !icaltime_is_valid_time(tt)) return std::nullopt;
    // Dates are settled before any zone is looked at, so an all-day value stays on its day
    // whatever zone is passed.
    if (tt.is_date) return utcMidnight(tt.year, tt.month, tt.day);
    if (icaltime_is_utc(tt)) return fromUnixSeconds(icaltime_as_timet_with_zone(tt, utc()));
    if (zone) return fromUnixSeconds(icaltime_as_timet_with_zone(tt, zone));
    return localClock(tt.year, tt.month, tt.day, tt.hour, tt.minute, tt.second);  // floating: the wall clock
}

std::string tzidOf(icalproperty* p) {
    icalparameter* param = p ? icalproperty_get_first_parameter(p, ICAL_TZID_PARAMETER) : nullptr;
    const char* tzid = param ? icalparameter_get_tzid(param) : nullptr;
    return tzid ? tzid : "";
}

std::string occurrenceHandle(icalcomponent* c) {
    icalproperty* p = icalcomponent_get_first_property(c, ICAL_RECURRENCEID_PROPERTY);
    if (!p) return "";
    return tzidOf(p) + "|" + icaltime_as_ical_string(icalproperty_get_recurrenceid(p));
}

icalproperty* recurrenceIdProperty(const std::string& handle) {
    const auto bar = handle.find('|');
    if (bar == std::string::npos) return nullptr;
    const icaltimetype t = icaltime_from_string(handle.substr(bar + 1).c_str());
    if (icaltime_is_null_time(t)) return nullptr;
    icalproperty* p = icalproperty_new_recurrenceid(t);
    if (bar > 0) icalproperty_add_parameter(p, icalparameter_new_tzid(handle.substr(0, bar).c_str()));
    return p;
}

std::optional<std::string> utcRecurrenceId(ECalClient* cl, const std::string& handle) {
    const auto bar = handle.find('|');
    if (bar == std::string::npos || bar == 0) return std::nullopt;
    icaltimetype t = icaltime_from_string(handle.substr(bar + 1).c_str());
    if (icaltime_is_null_time(t) || t.is_date || icaltime_is_utc(t)) return std::nullopt;
    icaltimezone* zone = resolveZone(cl, handle.substr(0, bar).c_str());
    if (!zone) return std::nullopt;
    // The conversion reads the source zone from the value itself; without this the time would
    // count as floating and keep its digits. With Europe/Berlin, 20240115T090000 becomes
    // 20240115T080000Z.
    t.zone = zone;
    return std::string(icaltime_as_ical_string(icaltime_convert_to_zone(t, utc())));
}

std::optional<std::string> zoneName(icalproperty* dtstart, const icaltimetype& value, icaltimezone* zone) {
    if (!dtstart || value.is_date) return std::nullopt;
    if (icaltime_is_utc(value)) return std::string("UTC");
    if (zone) {
        if (const char* location = icaltimezone_get_location(zone)) return std::string(location);
        if (const char* tzid = icaltimezone_get_tzid(zone)) return std::string(tzid);
    }
    // A TZID that could not be resolved to a zone is still reported by its text.
    const std::string tzid = tzidOf(dtstart);
    return tzid.empty() ? std::nullopt : std::optional<std::string>(tzid);
}

bool isFloating(icalproperty* dtstart, const icaltimetype& value) {
    return dtstart && !value.is_date && !icaltime_is_utc(value) && tzidOf(dtstart).empty();
}

std::pair<time_t, time_t> wholeSeconds(Instant start, Instant end) {
    // An end of 10.5 s gives 11, while an end of exactly 10 s stays 10.
    return {static_cast<time_t>(unixSeconds(start)),
            static_cast<time_t>(unixSeconds(end) + (end > fromUnixSeconds(unixSeconds(end)) ? 1 : 0))};
}

icaltimezone* writingZone(ECalClient* cl, const Event& e, const std::string& localZone) {
    if (e.timeZone == "UTC") return utc();
    if (e.timeZone)
        if (icaltimezone* z = resolveZone(cl, e.timeZone->c_str())) return z;
    if (icaltimezone* z = icaltimezone_get_builtin_timezone(localZone.c_str())) return z;
    return utc();
}

icalproperty* timedProperty(icalproperty_kind kind, Instant t, icaltimezone* zone) {
    icaltimetype value = icaltime_from_timet_with_zone(static_cast<time_t>(unixSeconds(t)), 0, zone);
    value.zone = zone;  // libical 3.0 converts the fields but leaves the zone at UTC
    icalproperty* p = kind == ICAL_DTSTART_PROPERTY ? icalproperty_new_dtstart(value) : icalproperty_new_dtend(value);
    // iCalendar forbids a TZID on a UTC time, which carries a Z instead. The test compares
    // pointers, so writingZone has to hand out utc() itself for UTC.
    if (zone != utc()) icalproperty_add_parameter(p, icalparameter_new_tzid(icaltimezone_get_tzid(zone)));
    return p;
}

}  // namespace tevu::helper::eds
