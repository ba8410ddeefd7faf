#include <gtest/gtest.h>

#include "helper/calendars.hpp"
#include "helper/lookup.hpp"
#include "tests/unit/helper/support.hpp"

using namespace tevu::helper;
using namespace tevu::helper::test;
using namespace std::chrono;

TEST(HelperLookup, DayKeys) {
    EXPECT_EQ(utcDayKey(at("2026-03-15T00:00:00Z")), "2026-03-15");
    EXPECT_FALSE(utcDayKey(at("2026-03-15T00:00:00.5Z")));
    EXPECT_FALSE(utcDayKey(at("2026-03-15T00:30:00Z")));
    EXPECT_EQ(utcDayKey(at("1970-01-01T00:00:00Z")), "1970-01-01");
    EXPECT_EQ(utcDayKey(at("1969-12-31T00:00:00Z")), "1969-12-31");
    // 23:30 UTC is already the next day in Berlin and still the same day in New York.
    EXPECT_EQ(dayString(at("2026-03-14T23:30:00Z"), "UTC"), "2026-03-14");
    EXPECT_EQ(dayString(at("2026-03-14T23:30:00Z"), ""), "2026-03-15");
    EXPECT_EQ(dayString(at("2026-03-15T02:30:00Z"), "America/New_York"), "2026-03-14");
}

TEST(HelperLookup, NearestOccurrenceWithinTwoMinutes) {
    MemoryStore store = personalStore();
    const std::string id = store.addEvent(event("cal-1", "Call", at("2026-03-10T09:00:00Z")));
    struct Case {
        const char* reference;
        bool found;
    } cases[] = {
        {"2026-03-10T09:00:00Z", true},  {"2026-03-10T09:01:59Z", true},  {"2026-03-10T08:58:01Z", true},
        {"2026-03-10T09:02:00Z", false}, {"2026-03-10T08:58:00Z", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(findOccurrence(store, id, at(c.reference)).has_value(), c.found) << c.reference;
    EXPECT_FALSE(findOccurrence(store, "mem-unknown", at("2026-03-10T09:00:00Z")));
}

TEST(HelperLookup, EqualDistanceTakesTheFirstListed) {
    // Two occurrences one minute either side of the reference (held as two records with one
    // identifier, the way a store lists occurrences of one series).
    MemoryStore store = personalStore();
    Event first = event("cal-1", "First", at("2026-03-10T09:00:00Z"));
    first.id = "series";
    store.addEvent(first);
    Event second = event("cal-1", "Second", at("2026-03-10T09:02:00Z"));
    second.id = "series";
    store.addEvent(second);
    const auto found = findOccurrence(store, "series", at("2026-03-10T09:01:00Z"));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->title, "First");
}

TEST(HelperLookup, AllDayNearestMustBeOnTheReferenceDay) {
    MemoryStore store = personalStore();
    Event daily = allDaySeries("Holiday", 2026, 3, 10, Frequency::daily);
    const std::string id = store.addEvent(daily);
    // 23:59 local is 22:59 UTC: the next day's occurrence (its UTC midnight) is an hour away
    // and not on the reference day.
    EXPECT_FALSE(findOccurrence(store, id, *localClock(2026, 3, 12, 23, 59, 0)));
    const auto noon = findOccurrence(store, id, *localClock(2026, 3, 12, 11, 0, 0));
    ASSERT_TRUE(noon);
    EXPECT_EQ(*noon->start, *utcMidnight(2026, 3, 12));
}

TEST(HelperLookup, AllDayOccurrenceByDayKey) {
    MemoryStore store = personalStore();
    Event weekly = allDaySeries("Market", 2026, 3, 5, Frequency::weekly);
    const std::string id = store.addEvent(weekly);
    struct Case {
        const char* key;
        bool found;
    } cases[] = {
        {"2026-03-05", true}, {"2026-03-12", true},    {"2026-03-06", false}, {"2026-3-5", false},
        {"2026-03", false},   {"2026-03-05-x", false}, {"2026-13-40", false}, {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(findAllDayOccurrence(store, id, c.key).has_value(), c.found) << c.key;
    // A key of three numbers is searched even when it cannot match; anything else is not.
    int before = store.queries;
    findAllDayOccurrence(store, id, "2026-03-05-x");
    EXPECT_EQ(store.queries, before + 1);
    before = store.queries;
    findAllDayOccurrence(store, id, "2026-03");
    EXPECT_EQ(store.queries, before);
    // An all-day day is the same day whatever zone the event carries.
    weekly.timeZone = "America/New_York";
    const std::string zoned = store.addEvent(weekly);
    EXPECT_FALSE(findAllDayOccurrence(store, zoned, "2026-03-04"));
    EXPECT_TRUE(findAllDayOccurrence(store, zoned, "2026-03-05"));
}

TEST(HelperLookup, MarkerSearchWindowIsOneCalendarDayEachSide) {
    MemoryStore store = personalStore();
    Event owned = event("cal-1", "Item", at("2026-03-10T09:00:00Z"));
    owned.url = "tevu://item/it-1";
    store.addEvent(owned);
    EXPECT_TRUE(findByMarker(store, "it-1", at("2026-03-11T08:00:00Z")));
    EXPECT_TRUE(findByMarker(store, "it-1", at("2026-03-09T09:30:00Z")));
    EXPECT_FALSE(findByMarker(store, "it-1", at("2026-03-11T10:30:00Z")));
    EXPECT_FALSE(findByMarker(store, "it-2", at("2026-03-10T09:00:00Z")));
    // Every id makes a marker once escaped, so one with spaces is searched like any other.
    EXPECT_FALSE(findByMarker(store, "not a url", at("2026-03-10T09:00:00Z")));
    Event spaced = event("cal-1", "Spaced", at("2026-03-10T09:00:00Z"));
    spaced.url = "tevu://item/not%20a%20url";
    store.addEvent(spaced);
    EXPECT_EQ(findByMarker(store, "not a url", at("2026-03-10T09:00:00Z"))->title, "Spaced");
}

TEST(HelperLookup, DaylightSavingDaysCount23And25Hours) {
    // Berlin: 2026-03-29 has 23 hours, 2026-10-25 has 25.
    const Instant spring = *localClock(2026, 3, 29, 12, 0, 0);
    EXPECT_EQ(*addLocalDays(spring, -1), spring - hours(23));
    EXPECT_EQ(*addLocalDays(*localClock(2026, 3, 28, 12, 0, 0), 1), *localClock(2026, 3, 28, 12, 0, 0) + hours(23));
    const Instant autumn = *localClock(2026, 10, 25, 1, 30, 0);
    EXPECT_EQ(*addLocalDays(*localClock(2026, 10, 24, 1, 30, 0), 1), *localClock(2026, 10, 24, 1, 30, 0) + hours(24));
    EXPECT_EQ(*addLocalDays(autumn, 1), autumn + hours(25));

    // The marker window ends one calendar day after the reference: 23 hours across the spring
    // change (an event 24 h 15 min later is outside), 25 hours across the autumn one (inside).
    MemoryStore store = personalStore();
    Event spring1 = event("cal-1", "Spring", *localClock(2026, 3, 29, 12, 30, 0));
    spring1.url = "tevu://item/spring";
    store.addEvent(spring1);
    EXPECT_FALSE(findByMarker(store, "spring", *localClock(2026, 3, 28, 12, 15, 0)));
    EXPECT_TRUE(findByMarker(store, "spring", *localClock(2026, 3, 28, 12, 45, 0)));
    Event autumn1 = event("cal-1", "Autumn", *localClock(2026, 10, 25, 12, 30, 0));
    autumn1.url = "tevu://item/autumn";
    store.addEvent(autumn1);
    EXPECT_TRUE(findByMarker(store, "autumn", *localClock(2026, 10, 24, 12, 45, 0)));
    EXPECT_FALSE(findByMarker(store, "autumn", *localClock(2026, 10, 24, 12, 15, 0)));
}
