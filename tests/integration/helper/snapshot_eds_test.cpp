/*
 * Checks the snapshot command of the real helper: events are stored in calendars of the private
 * session, the helper is run with a list of logical keys, and the JSON feeds it prints are
 * compared with what was stored. Each key leads to one array of records, one per occurrence. Event
 * times hang on the current UTC day, since the snapshot is expected to return events around today.
 */
#include <set>

#include "tests/integration/helper/eds_fixture.hpp"

using namespace tevu::helper::test;

namespace {

// The answer is an object keyed by logical key, so callers pick their calendar out of it. A bad
// exit code is recorded without ending the test.
Json feeds(const std::vector<std::string>& keys) {
    const ChildResult r = helper("snapshot", Json({{"logicalKeys", keys}}).dump());
    EXPECT_EQ(r.exit, 0);
    return answerOf(r)["feeds"];
}

time_t today() {
    const time_t now = time(nullptr);
    return now - now % 86400;
}

}  // namespace

TEST(HelperEdsSnapshot, WeeklyEventGivesOneRecordPerWeek) {
    Eds& eds = Eds::get();
    const std::string cal = eds.addCalendar("Weekly");
    // The series begins a week ago and its tenth occurrence falls 56 days after today, so all ten
    // being listed shows that the export reaches both back and forward.
    const time_t start = today() + 9 * 3600 - 7 * 86400;
    const std::string id =
        eds.addEvent(cal, vevent("UID:weekly-1\r\nSUMMARY:Standup\r\nDTSTART:" + icalUtc(start) +
                                 "\r\nDTEND:" + icalUtc(start + 1800) + "\r\nRRULE:FREQ=WEEKLY;COUNT=10\r\n"));
    const Json list = feeds({"local|On This Computer|Weekly"})["local|On This Computer|Weekly"];
    ASSERT_EQ(list.size(), 10u);
    std::set<std::string> starts;
    for (size_t i = 0; i < list.size(); ++i) {
        // Every occurrence has the uid of the whole series. Just startsAt tells them apart, which
        // is why the starts are gathered in a set and compared as a whole.
        EXPECT_EQ(list[i]["uid"], id);
        EXPECT_EQ(list[i]["title"], "Standup");
        EXPECT_EQ(list[i]["allDay"], false);
        starts.insert(list[i]["startsAt"].get<std::string>());
    }
    std::set<std::string> expected;
    for (int week = 0; week < 10; ++week) expected.insert(isoUtc(start + week * 7 * 86400));
    EXPECT_EQ(starts, expected);
}

TEST(HelperEdsSnapshot, RecordMembersAndEmptyCalendars) {
    Eds& eds = Eds::get();
    const std::string cal = eds.addCalendar("Members");
    eds.addCalendar("Quiet");
    const time_t start = today() + 2 * 86400 + 14 * 3600;
    eds.addEvent(cal, vevent("UID:m-1\r\nSUMMARY:Dentist\r\nLOCATION:Main St 1\r\nURL:tevu://item/item-7\r\nDTSTART:" +
                             icalUtc(start) + "\r\nDTEND:" + icalUtc(start + 3600) + "\r\n"));
    // No summary and a blank location, to see what the record says when the event has nothing to
    // offer.
    eds.addEvent(cal, vevent("UID:m-2\r\nLOCATION:\r\nDTSTART:" + icalUtc(start + 7200) +
                             "\r\nDTEND:" + icalUtc(start + 9000) + "\r\n"));
    // Three cases in one call: a calendar with events, one without, and a key that belongs to no
    // calendar. The empty one gives an empty array, the unknown one no entry at all.
    const Json all = feeds({"local|On This Computer|Members", "local|On This Computer|Quiet", "local|Nowhere|None"});
    EXPECT_EQ(all["local|On This Computer|Quiet"], Json::array());
    EXPECT_FALSE(all.contains("local|Nowhere|None"));
    const Json list = all["local|On This Computer|Members"];
    ASSERT_EQ(list.size(), 2u);
    // The order of the records is not fixed, so each is picked by its title.
    const Json& dentist = list[0]["title"] == "Dentist" ? list[0] : list[1];
    const Json& untitled = list[0]["title"] == "Dentist" ? list[1] : list[0];
    EXPECT_EQ(dentist["uid"], cal + "/m-1");
    EXPECT_EQ(dentist["startsAt"], isoUtc(start));
    EXPECT_EQ(dentist["endsAt"], isoUtc(start + 3600));
    EXPECT_EQ(dentist["location"], "Main St 1");
    EXPECT_EQ(dentist["tevuItemId"], "item-7");
    EXPECT_TRUE(dentist.contains("lastModified"));
    EXPECT_EQ(untitled["title"], "(untitled)");
    EXPECT_FALSE(untitled.contains("location"));
    EXPECT_FALSE(untitled.contains("tevuItemId"));
}

TEST(HelperEdsSnapshot, AllDayEventStartsAtItsUtcMidnight) {
    Eds& eds = Eds::get();
    const std::string cal = eds.addCalendar("Days");
    const time_t day = today() + 10 * 86400;
    // The end date of an all-day event is exclusive, so a single day ends on the date after it.
    eds.addEvent(cal, vevent("UID:d-1\r\nSUMMARY:Off\r\nDTSTART;VALUE=DATE:" + utcText(day, "%Y%m%d") +
                             "\r\nDTEND;VALUE=DATE:" + utcText(day + 86400, "%Y%m%d") + "\r\n"));
    const Json list = feeds({"local|On This Computer|Days"})["local|On This Computer|Days"];
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["allDay"], true);
    // The day as the service names it, whatever the local zone (Berlin here).
    EXPECT_EQ(list[0]["startsAt"], isoUtc(day));
    EXPECT_EQ(list[0]["endsAt"], isoUtc(day + 86400));
}

TEST(HelperEdsSnapshot, WithoutKeysNothingIsListed) {
    Eds::get();
    // The list mixes a string with a number. The exact output is compared, including the final
    // newline, and nothing may appear on the error stream.
    const ChildResult r = helper("snapshot", "{\"logicalKeys\":[\"local|On This Computer|Personal\",1]}");
    EXPECT_EQ(r.out, "{\"feeds\":{}}\n");
    EXPECT_TRUE(r.err.empty());
}
