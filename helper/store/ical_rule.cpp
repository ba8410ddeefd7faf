/*
 * Converts recurrence rules between the store's record and libical's structure, and builds the
 * date and wall-clock values used along with them. Writing clamps numbers that do not fit
 * libical's fields, whereas reading refuses a rule outright if dropping one of its parts would
 * change its meaning. Both directions let a count take precedence over an end date.
 */
#include "helper/store/ical_rule.hpp"

#include <climits>
#include <ctime>

namespace tevu::helper {

namespace {

icalrecurrencetype_frequency icalFrequency(Frequency f) {
    switch (f) {
        case Frequency::daily:
            return ICAL_DAILY_RECURRENCE;
        case Frequency::weekly:
            return ICAL_WEEKLY_RECURRENCE;
        case Frequency::monthly:
            return ICAL_MONTHLY_RECURRENCE;
        case Frequency::yearly:
            return ICAL_YEARLY_RECURRENCE;
    }
    return ICAL_DAILY_RECURRENCE;
}

// libical ends each BY list with this marker, so a marker in front means an empty list.
bool unset(const short* list) { return list[0] == ICAL_RECURRENCE_ARRAY_MAX; }

}  // namespace

icalrecurrencetype toIcal(const RecurrenceRule& rule, bool allDay) {
    icalrecurrencetype r;
    // Must come before the fields are set: it puts the end marker into the BY lists and resets
    // count and until.
    icalrecurrencetype_clear(&r);
    r.freq = icalFrequency(rule.frequency);
    // The field is a short: 0 becomes 1 and 40000 becomes 32767 instead of wrapping to a negative
    // number.
    r.interval = static_cast<short>(rule.interval < 1 ? 1 : rule.interval > SHRT_MAX ? SHRT_MAX : rule.interval);
    size_t n = 0;
    for (Weekday d : rule.daysOfWeek) {
        // Keeps one slot free for the end marker written after the loop.
        if (n + 1 >= ICAL_BY_DAY_SIZE) break;
        r.by_day[n++] = static_cast<short>(d);  // a plain weekday: no position encoded
    }
    r.by_day[n] = ICAL_RECURRENCE_ARRAY_MAX;
    // A count below one means nothing in iCalendar; such a series is left without an end.
    if (rule.count && *rule.count >= 1) {
        r.count = *rule.count > INT_MAX ? INT_MAX : static_cast<int>(*rule.count);
    } else if (rule.until) {
        if (allDay) {
            // Takes the UTC date, matching the way all-day starts are named by their UTC midnight.
            r.until = dateValue(utcDate(*rule.until));
        } else {
            r.until = icaltime_from_timet_with_zone(static_cast<time_t>(unixSeconds(*rule.until)), 0,
                                                    icaltimezone_get_utc_timezone());
        }
    }
    return r;
}

std::optional<RecurrenceRule> fromIcal(const icalrecurrencetype& r) {
    RecurrenceRule rule;
    switch (r.freq) {
        case ICAL_DAILY_RECURRENCE:
            rule.frequency = Frequency::daily;
            break;
        case ICAL_WEEKLY_RECURRENCE:
            rule.frequency = Frequency::weekly;
            break;
        case ICAL_MONTHLY_RECURRENCE:
            rule.frequency = Frequency::monthly;
            break;
        case ICAL_YEARLY_RECURRENCE:
            rule.frequency = Frequency::yearly;
            break;
        default:
            return std::nullopt;
    }
    // A rule such as "the 15th of each month" is refused here, because the record would turn it
    // into a plain monthly one.
    if (!unset(r.by_second) || !unset(r.by_minute) || !unset(r.by_hour) || !unset(r.by_month_day) ||
        !unset(r.by_year_day) || !unset(r.by_week_no) || !unset(r.by_month) || !unset(r.by_set_pos))
        return std::nullopt;
    rule.interval = r.interval < 1 ? 1 : r.interval;
    for (size_t i = 0; i < ICAL_BY_DAY_SIZE && r.by_day[i] != ICAL_RECURRENCE_ARRAY_MAX; ++i) {
        // libical packs the position as eight times its value: 3 is a plain Tuesday, but 19 is 2 *
        // 8 + 3, the second Tuesday, and is refused.
        if (icalrecurrencetype_day_position(r.by_day[i]) != 0) return std::nullopt;
        rule.daysOfWeek.push_back(static_cast<Weekday>(icalrecurrencetype_day_day_of_week(r.by_day[i])));
    }
    if (r.count > 0) {
        rule.count = r.count;
    } else if (!icaltime_is_null_time(r.until)) {
        if (r.until.is_date) {
            if (auto midnight = utcMidnight(r.until.year, r.until.month, r.until.day)) rule.until = *midnight;
        } else {
            rule.until = fromUnixSeconds(icaltime_as_timet_with_zone(r.until, icaltimezone_get_utc_timezone()));
        }
    }
    return rule;
}

icaltimetype dateValue(const CivilDate& d) {
    // The null date already has is_date set, which makes the result a DATE value.
    icaltimetype t = icaltime_null_date();
    t.year = d.year;
    t.month = d.month;
    t.day = d.day;
    return t;
}

icaltimetype floatingLocal(Instant t, bool allDay) {
    const std::time_t secs = static_cast<std::time_t>(unixSeconds(t));
    std::tm tm{};
    localtime_r(&secs, &tm);
    icaltimetype tt = icaltime_null_time();
    // struct tm counts years from 1900 and months from 0, so 124 and 0 mean January 2024.
    tt.year = tm.tm_year + 1900;
    tt.month = tm.tm_mon + 1;
    tt.day = tm.tm_mday;
    if (!allDay) {
        tt.hour = tm.tm_hour;
        tt.minute = tm.tm_min;
        tt.second = tm.tm_sec;
    }
    return tt;
}

}  // namespace tevu::helper
