/*
 * Runs the helper's apply word against a live calendar store to check how it changes and deletes
 * events already stored there. Each test adds its own calendar, stores events as iCalendar text,
 * sends instructions through applyPending, then checks both the answer's "external" list and what
 * the store holds afterwards. The Eds singleton is shared between tests, so fixed event UIDs such
 * as talk stay apart because addCalendar generates a new id for each calendar.
 */
#include "tests/integration/helper/eds_fixture.hpp"

using namespace tevu::helper::test;

namespace {

// Joins start and title, as in "2026-03-02T17:00:00Z Gym", so that one list comparison covers
// time, title and order; startTexts in the fixture gives the time alone.
std::vector<std::string> starts(const std::vector<std::pair<time_t, std::string>>& occurrences) {
    std::vector<std::string> out;
    for (const auto& o : occurrences) out.push_back(isoUtc(o.first) + " " + o.second);
    return out;
}

}  // namespace

TEST(HelperEdsExternal, DeleteOneOccurrenceLeavesTheSeries) {
    Eds& eds = Eds::get();
    const std::string cal = eds.addCalendar("Gym");
    const std::string utc = eds.addEvent(cal, vevent("UID:gym-utc\r\nSUMMARY:Gym\r\nDTSTART:20260302T170000Z\r\n"
                                                     "DTEND:20260302T180000Z\r\nRRULE:FREQ=WEEKLY;COUNT=4\r\n"));
    // Stored in local time: 07:00 in Berlin is 06:00Z in early March, so the instruction for this
    // series names 06:00Z.
    const std::string zoned = eds.addEvent(cal, vevent("UID:gym-berlin\r\nSUMMARY:Swim\r\n"
                                                       "DTSTART;TZID=Europe/Berlin:20260303T070000\r\n"
                                                       "DTEND;TZID=Europe/Berlin:20260303T080000\r\n"
                                                       "RRULE:FREQ=WEEKLY;COUNT=4\r\n"));
    // The first and third instructions name the same instant, with and without milliseconds. The
    // first removes that occurrence and the third then finds nothing, so a batch has to be worked
    // through in order.
    const Json answer = applyPending(
        {{{"op", "deleteExternal"}, {"eventkitEventId", utc}, {"occurrenceStart", "2026-03-09T17:00:00.000Z"}},
         {{"op", "deleteExternal"}, {"eventkitEventId", zoned}, {"occurrenceStart", "2026-03-10T06:00:00Z"}},
         {{"op", "deleteExternal"}, {"eventkitEventId", utc}, {"occurrenceStart", "2026-03-09T17:00:00Z"}}});
    // Results follow the order of the input, and occurrenceStart comes back in the caller's own
    // spelling: ".000Z" is not shortened to "Z".
    EXPECT_EQ(answer["external"],
              Json::array({{{"uid", utc}, {"occurrenceStart", "2026-03-09T17:00:00.000Z"}, {"status", "applied"}},
                           {{"uid", zoned}, {"occurrenceStart", "2026-03-10T06:00:00Z"}, {"status", "applied"}},
                           {{"uid", utc},
                            {"occurrenceStart", "2026-03-09T17:00:00Z"},
                            {"status", "permanentError"},
                            {"error", "occurrence no longer on device"}}}));
    // The window runs from 25 February to 12 April 2026, so it holds the whole series; 9 March is
    // the one start missing.
    EXPECT_EQ(
        starts(eds.occurrences(utc, 1772000000, 1776000000)),
        (std::vector<std::string>{"2026-03-02T17:00:00Z Gym", "2026-03-16T17:00:00Z Gym", "2026-03-23T17:00:00Z Gym"}));
    // Berlin switches to summer time on 29 March: the last one is an hour earlier in UTC.
    EXPECT_EQ(starts(eds.occurrences(zoned, 1772000000, 1776000000)),
              (std::vector<std::string>{"2026-03-03T06:00:00Z Swim", "2026-03-17T06:00:00Z Swim",
                                        "2026-03-24T06:00:00Z Swim"}));
}

TEST(HelperEdsExternal, UpdateOneOccurrence) {
    Eds& eds = Eds::get();
    const std::string cal = eds.addCalendar("Talks");
    const std::string id = eds.addEvent(cal, vevent("UID:talk\r\nSUMMARY:Talk\r\nLOCATION:Room 1\r\n"
                                                    "DTSTART:20260302T100000Z\r\nDTEND:20260302T103000Z\r\n"
                                                    "RRULE:FREQ=DAILY;COUNT=3\r\n"));
    // 10:01 is a minute off the stored 10:00 start and must still select the occurrence of 3
    // March. The empty location asks for the property to be removed, not stored as empty text.
    const Json answer = applyPending({{{"op", "updateExternal"},
                                       {"eventkitEventId", id},
                                       {"occurrenceStart", "2026-03-03T10:01:00Z"},
                                       {"title", "Moved talk"},
                                       {"startsAt", "2026-03-03T14:00:00Z"},
                                       {"location", ""}}});
    EXPECT_EQ(answer["external"][0]["status"], "applied");
    // The moved occurrence takes the place of its 10:00 original, so there are three entries and
    // not four.
    EXPECT_EQ(starts(eds.occurrences(id, 1772000000, 1776000000)),
              (std::vector<std::string>{"2026-03-02T10:00:00Z Talk", "2026-03-03T14:00:00Z Moved talk",
                                        "2026-03-04T10:00:00Z Talk"}));
    // Shows that the loop met a detached occurrence; without it, the checks on that component
    // could be passed over and the test would still succeed.
    bool detached = false;
    for (const auto& text : eds.components(id)) {
        // A component without RECURRENCE-ID is the master, which must keep its room.
        if (text.find("RECURRENCE-ID") == std::string::npos) {
            EXPECT_NE(text.find("LOCATION:Room 1"), std::string::npos);
            continue;
        }
        detached = true;
        EXPECT_EQ(text.find("LOCATION"), std::string::npos) << text;  // removed on this occurrence only
        // With a rule of its own, this single occurrence would repeat as a second series.
        EXPECT_EQ(text.find("RRULE"), std::string::npos) << text;
    }
    EXPECT_TRUE(detached);
}

TEST(HelperEdsExternal, ConflictWhenTheDeviceCopyIsNewer) {
    Eds& eds = Eds::get();
    const std::string cal = eds.addCalendar("Conflicts");
    const std::string id = eds.addEvent(cal, vevent("UID:c-1\r\nSUMMARY:Mine\r\nDTSTART:20260310T090000Z\r\n"
                                                    "DTEND:20260310T100000Z\r\n"));
    // Whatever modification time the server stored, compare against it.
    icaltimetype modified = icaltime_from_string(eds.property(id, ICAL_LASTMODIFIED_PROPERTY).c_str());
    const time_t lm = icaltime_as_timet_with_zone(modified, icaltimezone_get_utc_timezone());
    // A missing LAST-MODIFIED ends up as 0 here, and the offsets below would then mean nothing, so
    // the test stops.
    ASSERT_GT(lm, 0);
    // A base one second older than the stored time is accepted, two seconds is not: for a stored
    // 12:00:10, 12:00:08 is a conflict and 12:00:09 is applied. The refused delete has to come
    // first, because the accepted one removes the event.
    const Json conflict = applyPending({{{"op", "deleteExternal"},
                                         {"eventkitEventId", id},
                                         {"occurrenceStart", "2026-03-10T09:00:00Z"},
                                         {"baseLastModified", isoUtc(lm - 2)}}});
    EXPECT_EQ(conflict["external"][0]["status"], "conflict");
    EXPECT_FALSE(eds.components(id).empty());
    const Json applied = applyPending({{{"op", "deleteExternal"},
                                        {"eventkitEventId", id},
                                        {"occurrenceStart", "2026-03-10T09:00:00Z"},
                                        {"baseLastModified", isoUtc(lm - 1)}}});
    EXPECT_EQ(applied["external"][0]["status"], "applied");
    EXPECT_TRUE(eds.components(id).empty());
}

TEST(HelperEdsExternal, AllDayOccurrenceByItsUtcDay) {
    Eds& eds = Eds::get();
    const std::string cal = eds.addCalendar("Leave");
    // DTEND is exclusive for dates, so each occurrence lasts one day: 5, 6, 7 and 8 March.
    const std::string id = eds.addEvent(cal, vevent("UID:leave\r\nSUMMARY:Leave\r\nDTSTART;VALUE=DATE:20260305\r\n"
                                                    "DTEND;VALUE=DATE:20260306\r\nRRULE:FREQ=DAILY;COUNT=4\r\n"));
    // With allDay set, midnight UTC on 7 March selects the occurrence of that date, the third of
    // four.
    const Json answer = applyPending({{{"op", "updateExternal"},
                                       {"eventkitEventId", id},
                                       {"allDay", true},
                                       {"occurrenceStart", "2026-03-07T00:00:00Z"},
                                       {"title", "Sick"}}});
    EXPECT_EQ(answer["external"][0]["status"], "applied");
    std::vector<std::string> titles;
    for (const auto& o : eds.occurrences(id, 1772000000, 1776000000)) titles.push_back(o.second);
    EXPECT_EQ(titles, (std::vector<std::string>{"Leave", "Leave", "Sick", "Leave"}));
    for (const auto& text : eds.components(id)) {
        // The changed occurrence must keep a plain date; a start with a time would turn it into a
        // timed event.
        if (text.find("RECURRENCE-ID") != std::string::npos) {
            EXPECT_NE(text.find("DTSTART;VALUE=DATE:20260307"), std::string::npos) << text;
        }
    }
}
