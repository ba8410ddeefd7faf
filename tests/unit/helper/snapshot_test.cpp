/*
 * These tests run the snapshot command and check which calendars and events it exports, and with
 * which members. Input picks calendars by logical key; each matching calendar gives a list of
 * event records under that key, limited to a window around the present. Since the command reads
 * the real clock, event times are set relative to now() and not to fixed dates.
 */
#include <gtest/gtest.h>

#include "tests/unit/helper/support.hpp"

using namespace tevu::helper;
using namespace tevu::helper::test;
using namespace std::chrono;

namespace {

// Returns the whole answer object, so callers still index "feeds" and then the calendar key. The
// exit status and error text are dropped; a test that needs them calls runCommand itself.
Json feeds(MemoryStore& store, const std::string& input) { return runCommand(store, "snapshot", input).answer(); }

}  // namespace

TEST(HelperSnapshot, InputsThatSelectNothing) {
    // One wrong element spoils the list: the valid key next to the number 3 selects nothing. A
    // plain string in place of an array is refused in the same way.
    const char* inputs[] = {"",
                            "{}",
                            "[]",
                            R"({"logicalKeys":"local|On This Computer|Personal"})",
                            R"({"logicalKeys":["local|On This Computer|Personal", 3]})",
                            R"({"logicalKeys":[]})"};
    for (const char* in : inputs) {
        MemoryStore store = personalStore();
        EXPECT_EQ(feeds(store, in), Json({{"feeds", Json::object()}})) << in;
        // With nothing selected the store isn't even asked for its calendars.
        EXPECT_EQ(store.calendarListings, 0) << in;
    }
}

TEST(HelperSnapshot, SelectedCalendarsAndUnknownKeys) {
    MemoryStore store = personalStore();
    store.addCalendar(calendar("cal-2", "Other"));
    // The known key is given twice but must yield one feed. An unknown key gets no entry at all,
    // whereas a known calendar without events gets an empty array.
    const Json answer = feeds(store, R"({"logicalKeys":["local|On This Computer|Personal","local|Nowhere|X",
                                         "local|On This Computer|Personal"]})");
    EXPECT_EQ(answer, Json({{"feeds", {{kPersonal, Json::array()}}}}));
    EXPECT_EQ(feeds(store, R"({"logicalKeys":["local|Nowhere|X"]})"), Json({{"feeds", Json::object()}}));
    EXPECT_EQ(store.queries, 1);  // the unknown key alone makes no query
}

TEST(HelperSnapshot, RecordMembers) {
    MemoryStore store = personalStore();
    // Records carry whole seconds, so the fraction is dropped here to let the expected texts
    // match. Two days ahead lies well inside the window.
    const Instant start = floor<seconds>(now()) + days(2);
    Event plain = event("cal-1", "Dentist", start);
    plain.location = "Main St 1";
    plain.url = "tevu://item/item-7";
    store.addEvent(plain);
    Event bare = event("cal-1", "", start + hours(3));
    bare.title.reset();
    bare.location = "";
    bare.end.reset();
    bare.lastModified.reset();
    // The marker prefix with no id behind it must not produce a tevuItemId.
    bare.url = "tevu://item/";
    store.addEvent(bare);
    // An empty title is kept as it is; only a missing one is replaced by "(untitled)".
    Event empty = event("cal-1", "", start + hours(5));
    store.addEvent(empty);

    const Json list = feeds(store, R"({"logicalKeys":["local|On This Computer|Personal"]})")["feeds"][kPersonal];
    // The records are indexed below, so a wrong count has to end the test here.
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0], Json({{"uid", "mem-1"},
                             {"title", "Dentist"},
                             {"startsAt", iso(start)},
                             {"allDay", false},
                             {"endsAt", iso(start + hours(1))},
                             {"location", "Main St 1"},
                             {"lastModified", iso(start)},
                             {"tevuItemId", "item-7"}}));
    EXPECT_EQ(
        list[1],
        Json({{"uid", "mem-2"}, {"title", "(untitled)"}, {"startsAt", iso(start + hours(3))}, {"allDay", false}}));
    EXPECT_EQ(list[2]["title"], "");
}

TEST(HelperSnapshot, WeeklyEventGivesOneRecordPerWeekInTheWindow) {
    MemoryStore store = personalStore();
    const Instant present = now();
    // The series begins 100 days ago, before the window opens, so its occurrences have to be
    // worked out from a start that is itself outside.
    Event weekly = event("cal-1", "Standup", floor<seconds>(present) - days(100));
    weekly.recurrence.push_back(RecurrenceRule{Frequency::weekly, 1, {}, std::nullopt, std::nullopt});
    store.addEvent(weekly);
    const Json list = feeds(store, R"({"logicalKeys":["local|On This Computer|Personal"]})")["feeds"][kPersonal];
    // 430 days of weekly occurrences: 61 or 62 of them, all with one uid.
    EXPECT_GE(list.size(), 61u);
    EXPECT_LE(list.size(), 62u);
    std::set<std::string> starts;
    for (const auto& r : list) {
        EXPECT_EQ(r["uid"], "mem-1");
        starts.insert(r["startsAt"].get<std::string>());
        const Instant s = *parseISO(r["startsAt"].get<std::string>());
        // An occurrence belongs if its end, one hour after its start, falls after the window
        // opens, even when it began earlier. The second of slack allows for the command reading
        // the clock a little later than this test did.
        EXPECT_GT(s + hours(1), *addLocalDays(present, -30) - seconds(1));
        EXPECT_LT(s, *addLocalDays(present, 400) + seconds(1));
    }
    // The uid is shared, so distinct start times are what shows that no occurrence was listed
    // twice.
    EXPECT_EQ(starts.size(), list.size());
}

TEST(HelperSnapshot, DuplicateCalendarIsNotExported) {
    MemoryStore store;
    // Both calendars have the same source and title, hence the same logical key. z-dup is added
    // first and is still the one dropped, so being added first doesn't decide it.
    store.addCalendar(calendar("z-dup", "Personal"));
    store.addCalendar(calendar("a-kept", "Personal"));
    const Instant start = floor<seconds>(now()) + days(1);
    store.addEvent(event("z-dup", "Hidden", start));
    store.addEvent(event("a-kept", "Shown", start));
    const Outcome o = runCommand(store, "snapshot", R"({"logicalKeys":["local|On This Computer|Personal"]})");
    const Json list = o.answer()["feeds"][kPersonal];
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["title"], "Shown");
    // The notice goes to the error stream, which leaves the output as plain JSON.
    EXPECT_EQ(o.err, "tevu-calendar: skipping calendar with a duplicate identity: Personal\n");
}

TEST(HelperSnapshot, EventsOutsideTheWindowAreLeftOut) {
    MemoryStore store = personalStore();
    const Instant present = floor<seconds>(now());
    // The window reaches 30 days back and 400 ahead: 40 days ago and 420 days ahead fall outside,
    // 20 days ago inside.
    store.addEvent(event("cal-1", "Old", present - days(40)));
    store.addEvent(event("cal-1", "Far", present + days(420)));
    store.addEvent(event("cal-1", "Near", present - days(20)));
    const Json list = feeds(store, R"({"logicalKeys":["local|On This Computer|Personal"]})")["feeds"][kPersonal];
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["title"], "Near");
}
