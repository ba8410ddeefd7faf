// Inputs at the edges of what the helper takes: deep nesting, NUL characters, item
// identifiers that are not plain URL text.
#include <signal.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <set>

#include "tests/integration/helper/eds_fixture.hpp"
#include "tests/support/temp_home.hpp"

using namespace tevu::helper::test;

namespace {

// Gives valid JSON of empty arrays inside one another: depth 2 gives [[]]. Depth 300000 makes
// 600000 characters.
std::string nested(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// A session bus of its own on which no service can be started: the calendar service is
// not installed there.
class BareBus {
public:
    // The configuration names no service directory, so this bus has nothing it could start on
    // request. The file stream is a temporary that closes at the end of its statement, so the
    // configuration is on disk before the daemon reads it.
    BareBus() {
        std::ofstream(dir_.path() / "bus.conf")
            << "<busconfig><type>session</type><listen>unix:dir=" << dir_.path().string() << "</listen>"
            << "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
            << "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
        // Both the address and the process id are asked for on standard output. With --fork the
        // started command returns while the daemon runs on, so pclose does not wait for the
        // daemon's end.
        const std::string command =
            "dbus-daemon --fork --print-address=1 --print-pid=1 --config-file=" + (dir_.path() / "bus.conf").string();
        if (FILE* out = popen(command.c_str(), "r")) {
            char line[512];
            // The address line comes before the pid line, so the order of the two reads matters.
            // The line end is cut off because the address goes into an environment variable as it
            // stands.
            if (fgets(line, sizeof line, out)) address_ = std::string(line).substr(0, std::strcspn(line, "\n"));
            if (fgets(line, sizeof line, out)) pid_ = std::atoi(line);
            pclose(out);
        }
    }
    ~BareBus() {
        // The pid stays 0 when the daemon did not start, and kill with pid 0 would signal the
        // test's own process group.
        if (pid_ > 0) kill(pid_, SIGTERM);
    }
    const std::string& address() const { return address_; }

private:
    // Members are destroyed after the destructor's body, so the daemon is told to stop before its
    // directory is removed.
    tevu::test::TempDir dir_;
    std::string address_;
    pid_t pid_ = 0;
};

}  // namespace

TEST(HelperEdsEdges, DeeplyNestedInputIsUnreadableNotACrash) {
    Eds& eds = Eds::get();
    eds.addCalendar("Deep");
    const std::string key = "local|On This Computer|Deep";
    // The object is left open after "extra":, so the caller appends a value and the closing
    // braces.
    const std::string op = R"({"op":"create","itemId":"deep-1","logicalKey":")" + key +
                           R"(","title":"Deep","startsAt":"2026-05-01T09:00:00Z","extra":)";
    struct Case {
        std::string word, input, answer;
    } cases[] = {
        {"apply", R"({"pending":[)" + op + nested(300000) + "}]}", R"({"deletes":[],"external":[],"writes":[]})"},
        {"snapshot", R"({"logicalKeys":[")" + key + R"("],"extra":)" + nested(300000) + "}", R"({"feeds":{}})"},
        {"snapshot", R"({"logicalKeys":[")" + key + R"("],"extra":)" + nested(100) + "}",
         R"({"feeds":{")" + key + R"(":[]}})"},
    };
    // The Deep calendar is still empty here. The create that succeeds follows after the loop, so
    // the third case's empty feed does not depend on which days a snapshot covers.
    for (const auto& c : cases) {
        const ChildResult r = helper(c.word, c.input);
        EXPECT_EQ(r.exit, 0) << c.word << " " << c.input.size();
        // The whole output is compared, down to the final line end. Input nested too deeply is
        // answered like input that asks for nothing, with exit status 0: the snapshot does not
        // even list the key that stands before the deep member.
        EXPECT_EQ(r.out, c.answer + "\n") << c.word << " " << c.input.size();
    }
    // A member nested less deeply leaves the instruction readable.
    const ChildResult shallow = helper("apply", R"({"pending":[)" + op + nested(100) + "}]}");
    EXPECT_EQ(answerOf(shallow)["writes"][0]["status"], "applied");
}

TEST(HelperEdsEdges, NulInIdentifiersFindsNothingAndInTextsIsRefused) {
    Eds& eds = Eds::get();
    const std::string cal = eds.addCalendar("Nul");
    const std::string key = "local|On This Computer|Nul";
    const std::string id = eds.addEvent(cal, vevent("UID:nul-1\r\nSUMMARY:Kept\r\nLOCATION:Room\r\n"
                                                    "DTSTART:20260601T090000Z\r\nDTEND:20260601T100000Z\r\n"));
    // The length is given because the constructor from a plain C string would stop at the leading
    // NUL and yield an empty string. Appended to a real id, this makes text that equals the id
    // again if it is ever cut at the NUL.
    const std::string junk("\0junk", 5);
    // The first four instructions carry the NUL in an event id or a calendar key, the last three
    // in a title or a location. The identifiers all begin with real ones, so a lookup that stopped
    // at the NUL would change or delete the event, or create one in this calendar.
    const Json answer = applyPending({
        {{"op", "update"}, {"itemId", "i1"}, {"eventkitEventId", id + junk}, {"title", "Rewritten"}},
        {{"op", "delete"}, {"eventkitEventId", id + junk}},
        {{"op", "create"},
         {"itemId", "i2"},
         {"logicalKey", key + junk},
         {"title", "Elsewhere"},
         {"startsAt", "2026-06-02T09:00:00Z"}},
        {{"op", "updateExternal"},
         {"eventkitEventId", id + junk},
         {"occurrenceStart", "2026-06-01T09:00:00Z"},
         {"title", "Rewritten"}},
        {{"op", "create"},
         {"itemId", "i3"},
         {"logicalKey", key},
         {"title", "Cut" + junk},
         {"startsAt", "2026-06-03T09:00:00Z"}},
        {{"op", "update"},
         {"itemId", "i4"},
         {"eventkitEventId", id},
         {"title", "Cut" + junk},
         {"startsAt", "2026-06-01T09:00:00Z"}},
        {{"op", "updateExternal"},
         {"eventkitEventId", id},
         {"occurrenceStart", "2026-06-01T09:00:00Z"},
         {"location", "Hall" + junk}},
    });
    const Json gone = "event no longer on device";
    // Item i2 has no entry, because its key matches no calendar. For i1 no event was found, so the
    // id is empty, while i4 found its event and is refused for its title, so the id is returned.
    EXPECT_EQ(answer["writes"],
              Json::array({{{"itemId", "i1"}, {"eventkitEventId", ""}, {"status", "permanentError"}, {"error", gone}},
                           {{"itemId", "i3"},
                            {"eventkitEventId", ""},
                            {"status", "permanentError"},
                            {"error", "the title contains a NUL character"}},
                           {{"itemId", "i4"},
                            {"eventkitEventId", id},
                            {"status", "permanentError"},
                            {"error", "the title contains a NUL character"}}}));
    // An id that names no event counts as deleted, as any unknown id does; the event stays.
    EXPECT_EQ(answer["deletes"], Json::array({id + junk}));
    // External answers name the event under "uid" and repeat the id as it was sent, NUL included.
    // An unknown event and an unknown occurrence share one error text.
    EXPECT_EQ(answer["external"], Json::array({{{"uid", id + junk},
                                                {"occurrenceStart", "2026-06-01T09:00:00Z"},
                                                {"status", "permanentError"},
                                                {"error", "occurrence no longer on device"}},
                                               {{"uid", id},
                                                {"occurrenceStart", "2026-06-01T09:00:00Z"},
                                                {"status", "permanentError"},
                                                {"error", "the location contains a NUL character"}}}));
    // The old texts show that the bad ids did not reach this event and that no cut title or
    // location was stored.
    EXPECT_EQ(eds.property(id, ICAL_SUMMARY_PROPERTY), "Kept");
    EXPECT_EQ(eds.property(id, ICAL_LOCATION_PROPERTY), "Room");
    EXPECT_TRUE(eds.withURL(cal, "tevu://item/i3").empty());
}

TEST(HelperEdsEdges, AnyItemIdRoundTripsThroughItsMarker) {
    Eds& eds = Eds::get();
    const std::string cal = eds.addCalendar("Marked");
    const std::string key = "local|On This Computer|Marked";
    // Rounds the present down to midnight UTC and adds a week. With a clock of 1800000000 that is
    // 1799971200 + 604800 = 1800576000. The events must lie near the present because the snapshot
    // below has to contain them.
    const time_t day = time(nullptr) / 86400 * 86400 + 7 * 86400;
    // This marker holds a bare # in its URL, where the percent sign, brackets and spaces in the
    // cases below are expected in escaped form. The create for old#1 must still recognise it.
    const std::string legacyId = eds.addEvent(
        cal, vevent("UID:legacy\r\nSUMMARY:Old\r\nURL:tevu://item/old#1\r\nDTSTART:" + icalUtc(day + 3600) +
                    "\r\nDTEND:" + icalUtc(day + 7200) + "\r\n"));
    // The url is the exact marker expected in the store. The percent sign is escaped too: a%20b
    // becomes a%2520b, since left alone it would read back as "a b". The accented letter is two
    // UTF-8 bytes and so gives two escapes, while the hyphen, colon and slash stay as they are.
    struct Case {
        std::string itemId, url;
    } cases[] = {
        {"with space", "tevu://item/with%20space"},
        {"caf\xc3\xa9", "tevu://item/caf%C3%A9"},
        {"[x]", "tevu://item/%5Bx%5D"},
        {"100%", "tevu://item/100%25"},
        {"a%20b", "tevu://item/a%2520b"},
        {"plain-1:a/b", "tevu://item/plain-1:a/b"},
    };
    std::vector<Json> creates;
    for (const auto& c : cases)
        creates.push_back({{"op", "create"},
                           {"itemId", c.itemId},
                           {"logicalKey", key},
                           {"title", c.itemId},
                           {"startsAt", isoUtc(day + 9 * 3600)}});
    creates.push_back({{"op", "create"}, {"itemId", "old#1"}, {"logicalKey", key}, {"startsAt", isoUtc(day)}});
    const Json first = applyPending(creates);
    ASSERT_EQ(first["writes"].size(), std::size(cases) + 1);
    // The create for old#1 was pushed last, so its answer is the last one. It must give the id of
    // the event already there, not that of a new one.
    EXPECT_EQ(first["writes"].back()["eventkitEventId"], legacyId);
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].itemId);
        EXPECT_EQ(first["writes"][i]["status"], "applied");
        EXPECT_EQ(eds.withURL(cal, cases[i].url).size(), 1u);
    }
    // A second run finds every event by its marker instead of making another.
    EXPECT_EQ(applyPending(creates), first);
    // Equal answers alone would not show a surplus event, so the store is counted again.
    for (const auto& c : cases) EXPECT_EQ(eds.withURL(cal, c.url).size(), 1u) << c.itemId;

    const Json feeds = answerOf(helper("snapshot", Json({{"logicalKeys", {key}}}).dump()))["feeds"];
    std::map<std::string, std::string> itemOf;  // title -> tevuItemId
    // The creates use the item id as the title too, which lets the title serve as the lookup key.
    // An event without a marker gives an empty string, which then fails the comparison instead of
    // throwing.
    for (const auto& e : feeds[key]) itemOf[e["title"]] = e.value("tevuItemId", "");
    for (const auto& c : cases) EXPECT_EQ(itemOf[c.itemId], c.itemId);
    EXPECT_EQ(itemOf["Old"], "old#1");
}

TEST(HelperEdsEdges, WithoutTheCalendarServiceOnTheBusThereIsNoAccess) {
    BareBus bus;
    // An empty address means that the private bus did not start, and the cases below would then
    // prove nothing.
    ASSERT_FALSE(bus.address().empty());
    // The helper is a child process and finds its bus through this variable, so it has to be set
    // before the first run. The shared Eds fixture is not used in this test.
    const tevu::test::EnvGuard onBareBus("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str());
    struct Case {
        std::string word, input, answer;
    } cases[] = {
        {"status", "", R"({"granted":false})"},
        {"permission", "", R"({"granted":false})"},
        {"calendars", "", "{\"error\":\"Can\u2019t reach the calendar service (evolution-data-server).\"}"},
        {"snapshot", R"({"logicalKeys":["local|On This Computer|Personal"]})", R"({"feeds":{},"noAccess":true})"},
    };
    for (const auto& c : cases) {
        const ChildResult r = helper(c.word, c.input);
        EXPECT_EQ(r.exit, 0) << c.word;
        // Lack of access is told in the answer, not in the exit status, and differs by command:
        // status and permission say false, calendars gives an error text, and snapshot adds
        // noAccess to empty feeds.
        EXPECT_EQ(r.out, c.answer + "\n") << c.word;
    }
}

TEST(HelperEdsEdges, CountsAreBoundedAndNoneIsASingleEvent) {
    Eds& eds = Eds::get();
    const std::string cal = eds.addCalendar("Counted");
    const std::string key = "local|On This Computer|Counted";
    // Beyond what the calendar keeps, nothing is stored rather than another series.
    for (const std::string rule :
         {"FREQ=DAILY;COUNT=999999999999999", "FREQ=DAILY;COUNT=10001", "FREQ=DAILY;INTERVAL=40000"}) {
        SCOPED_TRACE(rule);
        const Json answer = applyPending({{{"op", "create"},
                                           {"itemId", "too-long"},
                                           {"logicalKey", key},
                                           {"title", rule},
                                           {"startsAt", "2027-01-04T09:00:00Z"},
                                           {"recurrenceRule", rule}}});
        ASSERT_EQ(answer["writes"].size(), 1u);
        EXPECT_EQ(answer["writes"][0]["status"], "permanentError");
        const std::string error = answer["writes"][0].value("error", "");
        // The message must name the limit that was passed: 10000 for the two counts, 32767 for the
        // interval. A count of 10001 is the first one refused, and the cases below show that 10000
        // is still taken.
        EXPECT_TRUE(error.find("10000") != std::string::npos || error.find("32767") != std::string::npos) << error;
        EXPECT_TRUE(eds.withURL(cal, "tevu://item/too-long").empty());
    }
    // A count of zero or less is not an error: the event is stored without a rule and occurs once.
    struct Case {
        std::string rule, stored;  // stored: the RRULE the server keeps, "" for none
        size_t occurrences;        // in the first 40 days
    } cases[] = {
        {"FREQ=DAILY;COUNT=10000", "FREQ=DAILY;COUNT=10000", 40},
        {"FREQ=DAILY;COUNT=0", "", 1},
        {"FREQ=DAILY;COUNT=-3", "", 1},
        {"FREQ=DAILY;COUNT=5", "FREQ=DAILY;COUNT=5", 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule);
        // There is no itemId here, so these events carry no marker by which a later create could
        // find them, and each case gets an event of its own.
        const Json answer = applyPending({{{"op", "create"},
                                           {"logicalKey", key},
                                           {"title", c.rule},
                                           {"startsAt", "2027-01-04T09:00:00Z"},
                                           {"recurrenceRule", c.rule}}});
        ASSERT_EQ(answer["writes"][0]["status"], "applied");
        const std::string id = answer["writes"][0]["eventkitEventId"];
        EXPECT_EQ(eds.property(id, ICAL_RRULE_PROPERTY), c.stored);
        // 1799020800 is midnight UTC on 4 January 2027, the day of the start. Forty days of a
        // daily event at 09:00 run from 4 January to 12 February, hence 40 for the long series,
        // while COUNT=5 stops at 5.
        EXPECT_EQ(eds.occurrences(id, 1799020800, 1799020800 + 40 * 86400).size(), c.occurrences);
    }
}

TEST(HelperEdsEdges, FarDatesAreRefusedNotStoredBroken) {
    Eds& eds = Eds::get();
    const std::string cal = eds.addCalendar("Far");
    const std::string key = "local|On This Computer|Far";
    const std::string id = eds.addEvent(cal, vevent("UID:far-1\r\nSUMMARY:Near\r\n"
                                                    "DTSTART:20270601T090000Z\r\nDTEND:20270601T100000Z\r\n"));
    // The tail shared by the refusals. The name of the offending member goes before it, so the
    // tests also check which of the two times was blamed.
    const std::string refusal = " lies outside the years 1 to 2999, which the calendar cannot store";
    const Json answer = applyPending({
        {{"op", "create"},
         {"itemId", "f1"},
         {"logicalKey", key},
         {"title", "Far"},
         {"startsAt", "3200-06-01T09:00:00Z"}},
        {{"op", "create"},
         {"itemId", "f2"},
         {"logicalKey", key},
         {"title", "Far"},
         {"startsAt", "2999-06-01T09:00:00Z"},
         {"endsAt", "9999-06-01T09:00:00Z"}},
        {{"op", "update"}, {"itemId", "f3"}, {"eventkitEventId", id}, {"startsAt", "9999-01-01T00:00:00Z"}},
        {{"op", "updateExternal"},
         {"eventkitEventId", id},
         {"occurrenceStart", "2027-06-01T09:00:00Z"},
         {"endsAt", "5000-01-01T00:00:00Z"}},
        {{"op", "create"},
         {"itemId", "f4"},
         {"logicalKey", key},
         {"title", "Late but fine"},
         {"startsAt", "2999-06-01T09:00:00Z"}},
    });
    // Four of the five instructions answer under writes, and the updateExternal answers under
    // external.
    ASSERT_EQ(answer["writes"].size(), 4u);
    EXPECT_EQ(answer["writes"][0], Json({{"itemId", "f1"},
                                         {"eventkitEventId", ""},
                                         {"status", "permanentError"},
                                         {"error", "startsAt" + refusal}}));
    // The start of f2 lies in the last year allowed, so the refusal shows that the end is checked
    // on its own.
    EXPECT_EQ(answer["writes"][1]["error"], "endsAt" + refusal);
    // A refused update still returns the id of its event, unlike the refused create f1, which has
    // none to give.
    EXPECT_EQ(answer["writes"][2], Json({{"itemId", "f3"},
                                         {"eventkitEventId", id},
                                         {"status", "permanentError"},
                                         {"error", "startsAt" + refusal}}));
    EXPECT_EQ(answer["external"][0]["status"], "permanentError");
    EXPECT_EQ(answer["external"][0]["error"], "endsAt" + refusal);
    // Both refused changes named this event, and its times must be the ones it was added with.
    EXPECT_EQ(eds.property(id, ICAL_DTSTART_PROPERTY), "20270601T090000Z");
    EXPECT_EQ(eds.property(id, ICAL_DTEND_PROPERTY), "20270601T100000Z");
    // What is answered "applied" is stored with its start and end.
    EXPECT_EQ(answer["writes"][3]["status"], "applied");
    const std::string late = answer["writes"][3]["eventkitEventId"];
    // Just the date part is compared, because the time of day may be written in the session's
    // zone. No endsAt was sent for f4, so the end found here was filled in by the helper.
    EXPECT_EQ(eds.property(late, ICAL_DTSTART_PROPERTY).substr(0, 8), "29990601");
    EXPECT_EQ(eds.property(late, ICAL_DTEND_PROPERTY).substr(0, 8), "29990601");
}

TEST(HelperEdsEdges, AllDayDaysAreTheirUtcDaysInEveryZone) {
    Eds& eds = Eds::get();
    // One zone lies behind UTC and two ahead, so a day taken from local time would slip. In New
    // York, midnight UTC on 13 March is still 19:00 on 12 March.
    for (const char* zone : {"America/New_York", "Europe/Berlin", "Pacific/Auckland"}) {
        SCOPED_TRACE(zone);
        // The child inherits TZ, so the creates, the delete and the snapshot of one round run in
        // the same zone.
        const tevu::test::EnvGuard tz("TZ", zone);
        const std::string title = std::string("Days ") + zone;
        const std::string cal = eds.addCalendar(title);
        const std::string key = "local|On This Computer|" + title;
        // Builds an all-day create from UTC midnights. A null end leaves endsAt out, and the
        // snapshot below shows that the event then lasts one day.
        auto allDay = [&](const char* item, const char* start, const char* end) {
            // Item ids of their own: a create finds an item's event in any calendar.
            Json op = {{"op", "create"},    {"itemId", zone + std::string(item)},
                       {"logicalKey", key}, {"title", item},
                       {"allDay", true},    {"startsAt", start}};
            if (end) op["endsAt"] = end;
            return op;
        };
        Json series = allDay("series", "2027-03-18T00:00:00Z", nullptr);
        // UNTIL is a plain date and includes that day, so the series has the days 18, 19 and 20
        // March.
        series["recurrenceRule"] = "FREQ=DAILY;UNTIL=20270320";
        // Both two-day events cross a clock change: New York's on 14 March and Berlin's on 28
        // March. A length counted in hours of local time could miss a midnight there.
        const Json answer = applyPending({allDay("two-days", "2027-03-13T00:00:00Z", "2027-03-15T00:00:00Z"),
                                          allDay("spring", "2027-03-28T00:00:00Z", "2027-03-30T00:00:00Z"), series});
        ASSERT_EQ(answer["writes"].size(), 3u);
        const std::string twoDays = answer["writes"][0]["eventkitEventId"];
        const std::string spring = answer["writes"][1]["eventkitEventId"];
        const std::string daily = answer["writes"][2]["eventkitEventId"];
        // The stored values are bare dates with an exclusive end: 20270313 to 20270315 covers the
        // 13th and the 14th.
        EXPECT_EQ(eds.property(twoDays, ICAL_DTSTART_PROPERTY), "20270313");
        EXPECT_EQ(eds.property(twoDays, ICAL_DTEND_PROPERTY), "20270315");
        EXPECT_EQ(eds.property(spring, ICAL_DTSTART_PROPERTY), "20270328");
        EXPECT_EQ(eds.property(spring, ICAL_DTEND_PROPERTY), "20270330");
        EXPECT_EQ(eds.property(daily, ICAL_DTSTART_PROPERTY), "20270318");
        EXPECT_EQ(eds.property(daily, ICAL_RRULE_PROPERTY), "FREQ=DAILY;UNTIL=20270320");

        // One occurrence addressed by the UTC midnight of its day.
        const Json removed = applyPending({{{"op", "deleteExternal"},
                                            {"eventkitEventId", daily},
                                            {"allDay", true},
                                            {"occurrenceStart", "2027-03-19T00:00:00Z"}}});
        EXPECT_EQ(removed["external"][0]["status"], "applied");

        const ChildResult snapRun = helper("snapshot", Json({{"logicalKeys", {key}}}).dump());
        const Json feeds = answerOf(snapRun)["feeds"];
        // A multiset ignores the order of the feed but still counts an event that is listed twice.
        std::multiset<std::string> days;
        for (const auto& e : feeds[key])
            days.insert(e["title"].get<std::string>() + " " + e["startsAt"].get<std::string>() + " " +
                        e["endsAt"].get<std::string>());
        // The 19th is missing because that occurrence was deleted, while the 18th and 20th remain.
        // In all three zones the times come back as the same UTC midnights that were sent.
        EXPECT_EQ(days, (std::multiset<std::string>{"two-days 2027-03-13T00:00:00Z 2027-03-15T00:00:00Z",
                                                    "spring 2027-03-28T00:00:00Z 2027-03-30T00:00:00Z",
                                                    "series 2027-03-18T00:00:00Z 2027-03-19T00:00:00Z",
                                                    "series 2027-03-20T00:00:00Z 2027-03-21T00:00:00Z"}));
    }
}
