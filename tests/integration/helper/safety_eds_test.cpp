/*
 * Runs the real helper as a child process against calendars in a private calendar server and
 * checks what its answers say and what ends up stored. Most tests seed a calendar through the Eds
 * fixture, hand a list of instructions to applyPending, then compare the answer's writes, deletes
 * and external parts with the events read back from the server. The records in each part follow
 * instruction order, so the checks address them by index. All tests share the one Eds session, so
 * every calendar name and UID has to stay distinct between tests. Fixed dates lie in 2027, while
 * tests that also take a snapshot place their events relative to today.
 */
#include <set>

#include "tests/integration/helper/eds_fixture.hpp"

using namespace tevu::helper::test;

namespace {

constexpr time_t kDay = 86400;

// Cuts the current time down to midnight UTC, not local midnight: 1800000000 is 08:00 UTC, the
// remainder is 28800, and the result is 1799971200. Adding 9 * 3600 therefore means 09:00 UTC
// whatever TZ says.
time_t today() {
    const time_t now = time(nullptr);
    return now - now % kDay;
}

Json snapshot(const std::vector<std::string>& keys) {
    const ChildResult r = helper("snapshot", Json({{"logicalKeys", keys}}).dump());
    // An EXPECT rather than an ASSERT, because the fatal macros can only be used in functions that
    // return void. A failed child is recorded here and the caller carries on with whatever answer
    // there is.
    EXPECT_EQ(r.exit, 0);
    return answerOf(r)["feeds"];
}

// The stored component text of the master, or of the detached occurrence whose text holds `marker`.
std::string componentWith(Eds& eds, const std::string& id, const std::string& marker) {
    // An empty marker selects the master, recognised by having no RECURRENCE-ID. Otherwise the
    // first text containing the marker wins. The search runs over the stored text before
    // unfolding, so a marker must be short enough not to be split across a folded line.
    for (const auto& text : eds.components(id))
        if (marker.empty() ? text.find("RECURRENCE-ID") == std::string::npos : text.find(marker) != std::string::npos)
            return text;
    // No match gives an empty text. In lines() that yields an empty list, so the comparison that
    // follows fails instead of passing by accident.
    return "";
}

// Unfolded content lines of a component that begin with the given name.
std::vector<std::string> lines(const std::string& component, const std::string& name) {
    // Works in two passes: the first joins folded lines and drops carriage returns, the second
    // splits the result at newlines and keeps those with the wanted name.
    std::vector<std::string> out;
    std::string unfolded;
    for (size_t i = 0; i < component.size(); ++i) {
        if (component[i] == '\r') continue;
        // A newline followed by a space or tab is a fold, not a line end. The extra increment
        // skips the newline and the loop's own increment skips the blank, so "SUMMARY:Ab\r\n c"
        // becomes "SUMMARY:Abc".
        if (component[i] == '\n' && i + 1 < component.size() && (component[i + 1] == ' ' || component[i + 1] == '\t')) {
            ++i;
            continue;
        }
        unfolded.push_back(component[i]);
    }
    size_t at = 0;
    while (at < unfolded.size()) {
        const size_t end = unfolded.find('\n', at);
        const std::string line = unfolded.substr(at, end == std::string::npos ? std::string::npos : end - at);
        // The name has to be followed by a colon or by a semicolon that opens parameters. Both
        // "DTEND:2027..." and "DTEND;TZID=..." match DTEND, while a longer property name that
        // merely starts the same way does not.
        if (line.starts_with(name + ":") || line.starts_with(name + ";")) out.push_back(line);
        // The last line may lack a newline. It has been tested by now, so the loop can end here.
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return out;
}

// Reads LAST-MODIFIED as seconds since the epoch, taking the text as UTC. Text that does not parse
// gives the null time and so 0, which is why a caller checks for a value above 0 before using it
// as a base.
time_t lastModified(Eds& eds, const std::string& id) {
    const icaltimetype t = icaltime_from_string(eds.property(id, ICAL_LASTMODIFIED_PROPERTY).c_str());
    return icaltime_as_timet_with_zone(t, icaltimezone_get_utc_timezone());
}

// Lets the wall clock pass the given second, so that a later write cannot share it.
void waitPast(time_t second) {
    // The limit is measured on the steady clock, so a wall clock that stands still or is set back
    // cannot keep the loop running for more than about five seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (time(nullptr) <= second && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // A fatal failure in here returns from this function only; the calling test goes on after it.
    ASSERT_GT(time(nullptr), second);
}

// Stores one occurrence of a series changed alone, as a calendar program does.
void detach(Eds& eds, const std::string& calendar, const std::string& occurrence) {
    // The component must carry the RECURRENCE-ID of the occurrence's original start. Together with
    // E_CAL_OBJ_MOD_THIS that makes the server store a separate copy for that one occurrence and
    // leave the rest of the series alone.
    Ref<ICalComponent> comp(i_cal_component_new_from_string(occurrence.c_str()));
    ASSERT_TRUE(comp) << occurrence;
    GError* error = nullptr;
    EXPECT_TRUE(e_cal_client_modify_object_sync(eds.client(calendar), comp.get(), E_CAL_OBJ_MOD_THIS,
                                                E_CAL_OPERATION_FLAG_NONE, nullptr, &error))
        << (error ? error->message : "");
    // The error is still null after a successful call, and g_clear_error accepts that, so no
    // branch is needed.
    g_clear_error(&error);
}

// Carries no baseLastModified, so the instruction makes no statement about which version the
// service saw. The conflict test adds that member itself.
Json external(const char* op, const std::string& id, const std::string& occurrenceStart) {
    return {{"op", op}, {"eventkitEventId", id}, {"occurrenceStart", occurrenceStart}};
}

}  // namespace

// A calendar whose backend cannot be found says nothing about its events: it is left out
// of the snapshot, and instructions for it are answered so that they are tried again.
TEST(HelperEdsSafety, UnreadableCalendarIsNeitherEmptyNorGone) {
    Eds& eds = Eds::get();
    const std::string fine = eds.addCalendar("Fine");
    const std::string broken = eds.addCalendar("Broken", "", "", "local-stub", "no-such-backend");
    const time_t at = today() + 3 * kDay + 9 * 3600;
    eds.addEvent(fine, vevent("UID:fine-1\r\nSUMMARY:Here\r\nDTSTART:" + icalUtc(at) +
                              "\r\nDTEND:" + icalUtc(at + 3600) + "\r\n"));

    const ChildResult listing = helper("calendars");
    const Json calendars = answerOf(listing)["calendars"];
    std::string brokenKey;
    // The key is looked up by calendar id in the helper's own listing instead of being spelled
    // out. This also shows that an unreadable calendar is still listed, and the test stops if it
    // is not.
    for (const auto& c : calendars)
        if (c["id"] == broken) brokenKey = c["logicalKey"].get<std::string>();
    ASSERT_FALSE(brokenKey.empty()) << listing.out;
    const std::string fineKey = "local|On This Computer|Fine";

    const Json feeds = snapshot({fineKey, brokenKey});
    EXPECT_EQ(feeds[fineKey].size(), 1u) << feeds.dump();
    // An absent key means nothing is known, whereas an empty array would claim that the calendar
    // has no events. The readable calendar asked for in the same call must still come through.
    EXPECT_FALSE(feeds.contains(brokenKey)) << feeds.dump();

    const std::string target = broken + "/some-event";
    // One instruction of each kind against the broken calendar. The update and the create answer
    // in writes, the two external ones in external, and the delete has a place only in deletes.
    const Json answer = applyPending(
        {{{"op", "update"}, {"itemId", "it-1"}, {"eventkitEventId", target}, {"title", "New"}},
         {{"op", "delete"}, {"eventkitEventId", target}},
         {{"op", "create"}, {"itemId", "it-2"}, {"logicalKey", brokenKey}, {"startsAt", isoUtc(at)}},
         external("deleteExternal", target, isoUtc(at)),
         {{"op", "updateExternal"}, {"eventkitEventId", target}, {"occurrenceStart", isoUtc(at)}, {"title", "x"}}});
    // The deletes part lists just the ids that count as gone, without a status. A delete that
    // could not be carried out therefore shows by being left out, and listing it would tell the
    // service that the event no longer exists.
    EXPECT_EQ(answer["deletes"], Json::array()) << answer.dump();
    ASSERT_EQ(answer["writes"].size(), 2u) << answer.dump();
    EXPECT_EQ(answer["writes"][0]["status"], "transientError");
    // The event id stays in the answer, unlike the answer for an event that is known to be gone,
    // which has an empty id and permanentError.
    EXPECT_EQ(answer["writes"][0]["eventkitEventId"], target);
    EXPECT_EQ(answer["writes"][1]["status"], "transientError");
    EXPECT_EQ(answer["writes"][1]["itemId"], "it-2");
    ASSERT_EQ(answer["external"].size(), 2u) << answer.dump();
    for (const auto& record :
         {answer["writes"][0], answer["writes"][1], answer["external"][0], answer["external"][1]}) {
        EXPECT_EQ(record["status"], "transientError") << record.dump();
        EXPECT_FALSE(record.value("error", "").empty()) << record.dump();
    }
}

// The service addresses an occurrence by the start that the snapshot exported, however
// far it was moved from its place in the series.
TEST(HelperEdsSafety, MovedOccurrenceIsFoundAtItsNewStart) {
    Eds& eds = Eds::get();
    const std::string cal = eds.addCalendar("Moved");
    const std::string key = "local|On This Computer|Moved";
    const time_t first = today() + 20 * kDay + 9 * 3600;
    const std::string id =
        eds.addEvent(cal, vevent("UID:moved\r\nSUMMARY:Weekly\r\nDTSTART:" + icalUtc(first) +
                                 "\r\nDTEND:" + icalUtc(first + 3600) + "\r\nRRULE:FREQ=WEEKLY;COUNT=6\r\n"));
    struct Move {
        int week;
        time_t by;
    };
    // The shifts cover a move within the day, across midnight in both directions and over several
    // days. With the series at 09:00 UTC, week 2 lands at 14:00 on the following day, week 3 at
    // 04:00 on the day before, and week 4 three days later, on day 31 counted from the first.
    const Move moves[] = {{1, 3 * 3600}, {2, 29 * 3600}, {3, -29 * 3600}, {4, 3 * kDay}};
    for (const auto& m : moves) {
        // RECURRENCE-ID names the place in the series before the move; the new start goes into
        // DTSTART only. If the two were mixed up, the copy would not replace the intended
        // occurrence.
        const time_t original = first + m.week * 7 * kDay;
        detach(eds, cal,
               vevent("UID:moved\r\nRECURRENCE-ID:" + icalUtc(original) + "\r\nSUMMARY:Weekly\r\nDTSTART:" +
                      icalUtc(original + m.by) + "\r\nDTEND:" + icalUtc(original + m.by + 3600) + "\r\n"));
    }
    std::set<std::string> exported;
    const Json feed = snapshot({key})[key];
    for (const auto& record : feed) exported.insert(record["startsAt"].get<std::string>());
    std::vector<Json> pending;
    for (const auto& m : moves) {
        const std::string start = isoUtc(first + m.week * 7 * kDay + m.by);
        // Confirms first that the snapshot really exports the new start, because the instructions
        // below use exactly that text as their address.
        ASSERT_TRUE(exported.contains(start)) << start << " " << feed.dump();
        // Weeks 1 and 3 are renamed, weeks 2 and 4 deleted. All four go into one run, so every
        // address must still resolve after the earlier instructions have changed the series.
        if (m.week % 2)
            pending.push_back({{"op", "updateExternal"},
                               {"eventkitEventId", id},
                               {"occurrenceStart", start},
                               {"title", "Changed " + std::to_string(m.week)},
                               {"startsAt", start}});
        else
            pending.push_back(external("deleteExternal", id, start));
    }
    const Json answer = applyPending(pending);
    ASSERT_EQ(answer["external"].size(), 4u);
    for (const auto& record : answer["external"]) EXPECT_EQ(record["status"], "applied") << record.dump();
    std::vector<std::string> seen;
    for (const auto& o : eds.occurrences(id, first - kDay, first + 50 * kDay))
        seen.push_back(isoUtc(o.first) + " " + o.second);
    // Of the six occurrences, weeks 0 and 5 were never touched, and 1 and 3 keep their moved times
    // under new titles. Week 3 is expected at day 21 less 29 hours. A deleted occurrence must not
    // come back at its original place either.
    EXPECT_EQ(seen, (std::vector<std::string>{
                        isoUtc(first) + " Weekly", isoUtc(first + 7 * kDay + 3 * 3600) + " Changed 1",
                        isoUtc(first + 21 * kDay - 29 * 3600) + " Changed 3", isoUtc(first + 35 * kDay) + " Weekly"}));
}

// Several instructions on one series, each with the modification time that the service
// saw: the helper's own earlier changes in the same run are no device changes.
TEST(HelperEdsSafety, OwnChangesInOneRunAreNoConflict) {
    Eds& eds = Eds::get();
    const std::string cal = eds.addCalendar("Own changes");
    const std::string id = eds.addEvent(cal, vevent("UID:own\r\nSUMMARY:Series\r\nDTSTART:20270301T090000Z\r\n"
                                                    "DTEND:20270301T100000Z\r\nRRULE:FREQ=DAILY;COUNT=6\r\n"));
    const time_t lm = lastModified(eds, id);
    ASSERT_GT(lm, 0);
    // Returns once the clock shows at least lm + 2, so everything the helper writes is stamped
    // later than the base the service saw. Without the wait the writes could share its second, and
    // a helper that mistook its own changes for someone else's would pass unnoticed.
    waitPast(lm + 1);
    Json pending = Json::array();
    pending.push_back(external("deleteExternal", id, "2027-03-02T09:00:00Z"));
    pending.push_back(external("deleteExternal", id, "2027-03-03T09:00:00Z"));
    pending.push_back({{"op", "updateExternal"},
                       {"eventkitEventId", id},
                       {"occurrenceStart", "2027-03-04T09:00:00Z"},
                       {"title", "Renamed"}});
    pending.push_back(external("deleteExternal", id, "2027-03-05T09:00:00Z"));
    // Every instruction carries the same base, taken before the run. From the second one on, the
    // stored modification time may already be newer because of the helper's own work.
    for (auto& op : pending) op["baseLastModified"] = isoUtc(lm);
    const Json answer = applyPending(pending);
    ASSERT_EQ(answer["external"].size(), 4u);
    for (const auto& record : answer["external"]) EXPECT_EQ(record["status"], "applied") << record.dump();
    std::vector<std::string> seen;
    for (const auto& o : eds.occurrences(id, 1803000000, 1805000000)) seen.push_back(isoUtc(o.first) + " " + o.second);
    // Six daily occurrences from 1 to 6 March, less the 2nd, 3rd and 5th, leave three, with the
    // 4th renamed.
    EXPECT_EQ(seen, (std::vector<std::string>{"2027-03-01T09:00:00Z Series", "2027-03-04T09:00:00Z Renamed",
                                              "2027-03-06T09:00:00Z Series"}));

    // A change by someone else after the service's base still wins over the instruction.
    const time_t after = lastModified(eds, id);
    waitPast(after + 1);
    const Json later = applyPending({{{"op", "deleteExternal"},
                                      {"eventkitEventId", id},
                                      {"occurrenceStart", "2027-03-06T09:00:00Z"},
                                      {"baseLastModified", isoUtc(lm)}}});
    EXPECT_EQ(later["external"][0]["status"], "conflict");
}

// An occurrence change writes only what the instruction carries: the occurrence keeps the
// zone it was stored in, a zone defined in the calendar itself or none at all.
TEST(HelperEdsSafety, OccurrenceKeepsItsZoneOrFloatingTime) {
    Eds& eds = Eds::get();
    const std::string cal = eds.addCalendar("Zones kept");
    // A zone whose name is not one from the system's time zone database, with its rules given in
    // full. The helper can only make sense of the TZID through the definition stored in the
    // calendar.
    const std::string eastern =
        "BEGIN:VTIMEZONE\r\nTZID:Eastern Standard Time\r\nBEGIN:STANDARD\r\nDTSTART:16010101T020000\r\n"
        "TZOFFSETFROM:-0400\r\nTZOFFSETTO:-0500\r\nRRULE:FREQ=YEARLY;BYDAY=1SU;BYMONTH=11\r\nEND:STANDARD\r\n"
        "BEGIN:DAYLIGHT\r\nDTSTART:16010101T020000\r\nTZOFFSETFROM:-0500\r\nTZOFFSETTO:-0400\r\n"
        "RRULE:FREQ=YEARLY;BYDAY=2SU;BYMONTH=3\r\nEND:DAYLIGHT\r\nEND:VTIMEZONE\r\n";
    Ref<ICalComponent> vtz(i_cal_component_new_from_string(eastern.c_str()));
    ASSERT_TRUE(vtz);
    Ref<ICalTimezone> zone(i_cal_timezone_new());
    ASSERT_TRUE(i_cal_timezone_set_component(zone.get(), vtz.get()));
    // Has to come before the event is added, so that the calendar already knows the zone its TZID
    // refers to.
    ASSERT_TRUE(e_cal_client_add_timezone_sync(eds.client(cal), zone.get(), nullptr, nullptr));
    const std::string zoned = eds.addEvent(cal, vevent("UID:eastern\r\nSUMMARY:Call\r\n"
                                                       "DTSTART;TZID=Eastern Standard Time:20270301T090000\r\n"
                                                       "DTEND;TZID=Eastern Standard Time:20270301T093000\r\n"
                                                       "RRULE:FREQ=DAILY;COUNT=3\r\n"));
    // No Z and no TZID makes these floating times, which mean the same wall-clock reading in every
    // zone. To compare them with an instant, the helper has to apply its local zone.
    const std::string floating = eds.addEvent(cal, vevent("UID:floating\r\nSUMMARY:Walk\r\nDTSTART:20270301T070000\r\n"
                                                          "DTEND:20270301T080000\r\nRRULE:FREQ=DAILY;COUNT=3\r\n"));
    // 09:00 in New York is 14:00 UTC; 07:00 floating is 06:00 UTC on a Berlin wall clock.
    const Json answer = applyPending({{{"op", "updateExternal"},
                                       {"eventkitEventId", zoned},
                                       {"occurrenceStart", "2027-03-02T14:00:00Z"},
                                       {"title", "Call (moved room)"}},
                                      {{"op", "updateExternal"},
                                       {"eventkitEventId", floating},
                                       {"occurrenceStart", "2027-03-02T06:00:00Z"},
                                       {"title", "Walk (rain)"}}});
    ASSERT_EQ(answer["external"].size(), 2u);
    for (const auto& record : answer["external"]) EXPECT_EQ(record["status"], "applied") << record.dump();
    const std::string changedZoned = componentWith(eds, zoned, "Call (moved room)");
    // The address was given in UTC, but the stored start has to keep its wall-clock form with the
    // TZID. Writing the address back would give DTSTART:20270302T140000Z, the same instant but no
    // longer tied to the zone's daylight saving.
    EXPECT_EQ(lines(changedZoned, "DTSTART"),
              std::vector<std::string>{"DTSTART;TZID=Eastern Standard Time:20270302T090000"})
        << changedZoned;
    EXPECT_EQ(lines(changedZoned, "DTEND"),
              std::vector<std::string>{"DTEND;TZID=Eastern Standard Time:20270302T100000"})
        << changedZoned;
    const std::string changedFloating = componentWith(eds, floating, "Walk (rain)");
    // Still without a zone: a start turned into 20270302T060000Z would stop following the reader's
    // wall clock.
    EXPECT_EQ(lines(changedFloating, "DTSTART"), std::vector<std::string>{"DTSTART:20270302T070000"})
        << changedFloating;
    EXPECT_EQ(lines(changedFloating, "DTEND"), std::vector<std::string>{"DTEND:20270302T080000"}) << changedFloating;
}

// A removed occurrence of a zoned series is excluded at its own instant, not at a wall-clock
// time that other calendar programs read in their own zone.
TEST(HelperEdsSafety, RemovedOccurrenceIsExcludedWithItsZone) {
    Eds& eds = Eds::get();
    const std::string cal = eds.addCalendar("Excluded");
    // Berlin moves to summer time early on 28 March 2027, so 09:00 is already 07:00 UTC on the
    // first day and stays so for all four occurrences.
    const std::string id = eds.addEvent(cal, vevent("UID:zoned-ex\r\nSUMMARY:Yoga\r\n"
                                                    "DTSTART;TZID=Europe/Berlin:20270328T090000\r\n"
                                                    "DTEND;TZID=Europe/Berlin:20270328T100000\r\n"
                                                    "RRULE:FREQ=DAILY;COUNT=4\r\n"));
    // One of them changed alone first: its stored copy goes with it.
    const Json renamed = applyPending({{{"op", "updateExternal"},
                                        {"eventkitEventId", id},
                                        {"occurrenceStart", "2027-03-30T07:00:00Z"},
                                        {"title", "Yoga outside"}}});
    EXPECT_EQ(renamed["external"][0]["status"], "applied");
    // The master and the copy of the renamed occurrence. The count is checked here so that the
    // drop to one below proves that the delete removed the copy.
    ASSERT_EQ(eds.components(id).size(), 2u);
    // The first target exists only through the rule, the second also as a stored copy. For the
    // second, an EXDATE alone would leave the copy behind, and removing the copy alone would let
    // the rule produce the occurrence again.
    const Json answer = applyPending({external("deleteExternal", id, "2027-03-29T07:00:00Z"),
                                      external("deleteExternal", id, "2027-03-30T07:00:00Z")});
    for (const auto& record : answer["external"]) EXPECT_EQ(record["status"], "applied") << record.dump();
    EXPECT_EQ(eds.components(id).size(), 1u);
    const std::vector<std::string> exdates = lines(componentWith(eds, id, ""), "EXDATE");
    // Counts content lines, so each removed occurrence needs an EXDATE line of its own; two dates
    // joined on one line would fail here.
    ASSERT_EQ(exdates.size(), 2u) << componentWith(eds, id, "");
    // Two spellings of the same instant are accepted for each date: Berlin time with its TZID, or
    // UTC. 09:00 at two hours ahead is 07:00Z. A bare 20270329T090000 matches neither.
    const std::set<std::string> expected[] = {{"EXDATE;TZID=Europe/Berlin:20270329T090000", "EXDATE:20270329T070000Z"},
                                              {"EXDATE;TZID=Europe/Berlin:20270330T090000", "EXDATE:20270330T070000Z"}};
    // Compared by position, so the lines must stand in the order in which the deletes were given.
    for (size_t i = 0; i < 2; ++i) EXPECT_TRUE(expected[i].contains(exdates[i])) << exdates[i];
    EXPECT_EQ(startTexts(eds.occurrences(id, 1806000000, 1807000000)),
              (std::vector<std::string>{"2027-03-28T07:00:00Z", "2027-03-31T07:00:00Z"}));
}

// Creates written together still answer one by one, in instruction order, with one event
// per item however often it is asked for, and around the other instructions.
TEST(HelperEdsSafety, CreatesTogetherAnswerInOrder) {
    Eds& eds = Eds::get();
    const std::string home = eds.addCalendar("Batch home");
    const std::string work = eds.addCalendar("Batch work");
    const std::string homeKey = "local|On This Computer|Batch home", workKey = "local|On This Computer|Batch work";
    const std::string old = eds.addEvent(home, vevent("UID:batch-old\r\nSUMMARY:Old\r\nDTSTART:20270501T090000Z\r\n"
                                                      "DTEND:20270501T100000Z\r\n"));
    auto create = [](const std::string& key, const std::string& item, const std::string& start) {
        return Json{{"op", "create"}, {"itemId", item}, {"logicalKey", key}, {"title", item}, {"startsAt", start}};
    };
    std::vector<Json> pending;
    // Even items go to the home calendar and odd ones to the work calendar, one hour apart, so
    // neighbouring instructions alternate between the two.
    for (int i = 0; i < 40; ++i)
        pending.push_back(create(i % 2 ? workKey : homeKey, "b-" + std::to_string(i),
                                 isoUtc(1809162000 + i * 3600)));              // from 2027-05-01T09:00:00Z
    // Item b-3 was first asked for in the work calendar at 12:00 UTC. This asks for it in the home
    // calendar at 14:00 UTC, so both the calendar and the time differ and just the item id
    // matches.
    pending.push_back(create(homeKey, "b-3", isoUtc(1809162000 + 5 * 3600)));  // the same item, two hours on
    // Ends an hour before it starts, so it must fail by itself without taking the creates around
    // it along.
    Json backwards = create(homeKey, "b-bad", "2027-05-04T10:00:00Z");
    backwards["endsAt"] = "2027-05-04T09:00:00Z";
    pending.push_back(backwards);
    pending.push_back({{"op", "delete"}, {"eventkitEventId", old}});
    pending.push_back(create(homeKey, "b-0", isoUtc(1809162000)));  // after the delete: found, not made again
    pending.push_back(create(homeKey, "b-last", "2027-05-06T09:00:00Z"));
    const Json answer = applyPending(pending);
    // Forty creates, the repeated b-3, the backwards one, the repeated b-0 and b-last make 44. The
    // delete is answered in deletes and takes no place in writes.
    ASSERT_EQ(answer["writes"].size(), 44u) << answer.dump();
    EXPECT_EQ(answer["deletes"], Json::array({old}));
    for (size_t i = 0; i < 40; ++i) {
        const Json& w = answer["writes"][i];
        EXPECT_EQ(w["itemId"], "b-" + std::to_string(i));
        EXPECT_EQ(w["status"], "applied");
        EXPECT_TRUE(w["eventkitEventId"].get<std::string>().starts_with((i % 2 ? work : home) + "/")) << w.dump();
        // Events are found again by the URL built from the item id. Exactly one may carry it,
        // although b-0 and b-3 were asked for twice.
        EXPECT_EQ(eds.withURL(i % 2 ? work : home, "tevu://item/b-" + std::to_string(i)).size(), 1u) << i;
    }
    // The whole record is equal, event id included: the answer points at the event made in the
    // work calendar, although the repeat named the home one.
    EXPECT_EQ(answer["writes"][40], answer["writes"][3]);
    EXPECT_EQ(answer["writes"][41]["status"], "transientError");
    EXPECT_EQ(answer["writes"][41]["eventkitEventId"], "");
    EXPECT_EQ(answer["writes"][42], answer["writes"][0]);
    EXPECT_EQ(answer["writes"][43]["status"], "applied");
    EXPECT_TRUE(eds.withURL(home, "tevu://item/b-bad").empty());
    EXPECT_TRUE(eds.components(old).empty());
    // The same instructions again change nothing and make nothing new.
    const Json again = applyPending(pending);
    // Also covers the failed create, which has to fail in the same way with the same text.
    EXPECT_EQ(again["writes"], answer["writes"]);
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(eds.withURL(i % 2 ? work : home, "tevu://item/b-" + std::to_string(i)).size(), 1u) << i;
}

// Updates and deletes written together keep the answers and effects of one after another:
// a second instruction for the same event sees the first one's result.
TEST(HelperEdsSafety, UpdatesAndDeletesTogetherAnswerInOrder) {
    Eds& eds = Eds::get();
    const std::string a = eds.addCalendar("Together A");
    const std::string b = eds.addCalendar("Together B");
    std::vector<std::string> ids;
    // Even numbers are in calendar A and odd ones in B. The events are stored without a URL, which
    // matters for the URL check at the end.
    for (int i = 0; i < 6; ++i)
        ids.push_back(eds.addEvent(
            i % 2 ? b : a, vevent("UID:together-" + std::to_string(i) + "\r\nSUMMARY:Event " + std::to_string(i) +
                                  "\r\nDTSTART:20270601T090000Z\r\n"
                                  "DTEND:20270601T100000Z\r\n")));
    auto update = [](const std::string& id, const std::string& item, const std::string& title) {
        return Json{{"op", "update"},
                    {"itemId", item},
                    {"eventkitEventId", id},
                    {"title", title},
                    {"startsAt", "2027-06-02T09:00:00Z"}};
    };
    auto remove = [](const std::string& id) { return Json{{"op", "delete"}, {"eventkitEventId", id}}; };
    // Runs from 09:00 to 08:00 on the same day, which no calendar event can do.
    Json backwards = update(ids[4], "i4", "Backwards");
    backwards["endsAt"] = "2027-06-02T08:00:00Z";
    // Six updates and four deletes, mixed across both calendars, with repeats and missing events
    // in between. Each kind has its own list in the answer, so index 4 of writes is the backwards
    // update, although it is ninth here.
    const Json answer =
        applyPending({update(ids[0], "i0", "First"), update(ids[1], "i1", "Other calendar"),
                      update(a + "/missing", "gone", "x"), update(ids[0], "i0", "Second"), remove(ids[2]),
                      remove(ids[3]), remove(ids[2]), remove(b + "/missing"), backwards, update(ids[5], "i5", "Last")});
    const Json gone = "event no longer on device";
    ASSERT_EQ(answer["writes"].size(), 6u) << answer.dump();
    EXPECT_EQ(answer["writes"][0], Json({{"itemId", "i0"}, {"eventkitEventId", ids[0]}, {"status", "applied"}}));
    EXPECT_EQ(answer["writes"][1], Json({{"itemId", "i1"}, {"eventkitEventId", ids[1]}, {"status", "applied"}}));
    // An update of a missing event can never succeed, so it is permanent and gives up the id. The
    // backwards update below is transient and keeps its id.
    EXPECT_EQ(answer["writes"][2],
              Json({{"itemId", "gone"}, {"eventkitEventId", ""}, {"status", "permanentError"}, {"error", gone}}));
    EXPECT_EQ(answer["writes"][3], answer["writes"][0]);
    EXPECT_EQ(answer["writes"][4]["status"], "transientError");
    EXPECT_EQ(answer["writes"][4]["eventkitEventId"], ids[4]);
    EXPECT_EQ(answer["writes"][5], Json({{"itemId", "i5"}, {"eventkitEventId", ids[5]}, {"status", "applied"}}));
    // A delete counts as done when the event is absent afterwards. The second delete of the same
    // event and the one that never existed are therefore both reported, in instruction order and
    // without removing duplicates.
    EXPECT_EQ(answer["deletes"], Json::array({ids[2], ids[3], ids[2], b + "/missing"}));
    EXPECT_EQ(eds.property(ids[0], ICAL_SUMMARY_PROPERTY), "Second");
    // The update also ties the event to the item by writing its URL.
    EXPECT_EQ(eds.property(ids[0], ICAL_URL_PROPERTY), "tevu://item/i0");
    EXPECT_EQ(eds.property(ids[1], ICAL_SUMMARY_PROPERTY), "Other calendar");
    EXPECT_TRUE(eds.components(ids[2]).empty());
    EXPECT_TRUE(eds.components(ids[3]).empty());
    // The refused update must not be half applied: its title would have been valid on its own.
    EXPECT_EQ(eds.property(ids[4], ICAL_SUMMARY_PROPERTY), "Event 4");
    EXPECT_EQ(eds.property(ids[5], ICAL_SUMMARY_PROPERTY), "Last");
    EXPECT_EQ(startTexts(eds.occurrences(ids[5], 1811000000, 1812000000)),
              std::vector<std::string>{"2027-06-02T09:00:00Z"});
}
