/*
 * Drives the helper's apply command against a live calendar server and checks two things for each
 * batch: the JSON answer, and what the server then holds. A test gets the shared Eds fixture, adds
 * a calendar under a title of its own, sends instructions that name it by logical key or by event
 * id, and reads the stored properties and occurrences back through the fixture. The server
 * outlives a single test, so the calendar titles must stay distinct within the suite.
 */
#include "tests/integration/helper/eds_fixture.hpp"

using namespace tevu::helper::test;

namespace {

// Builds the smallest create instruction: the title is fixed and there is no endsAt, so a test
// adds further members itself. An empty itemId is passed on as an empty string, not left out.
Json create(const std::string& key, const char* itemId, const char* startsAt) {
    return {{"op", "create"}, {"itemId", itemId}, {"logicalKey", key}, {"title", "Item"}, {"startsAt", startsAt}};
}

}  // namespace

TEST(HelperEdsApply, CreateWritesTheEventOnceAndARepeatedInputFindsIt) {
    Eds& eds = Eds::get();
    const std::string cal = eds.addCalendar("Created");
    Json op = create("local|On This Computer|Created", "it-1", "2026-03-10T09:00:00Z");
    op["recurrenceRule"] = "FREQ=WEEKLY;BYDAY=TU,TH;COUNT=4";
    // The first answer is kept whole, because the repeated run below must equal it down to the
    // event id.
    const Json first = applyPending({op});
    ASSERT_EQ(first["writes"].size(), 1u);
    const std::string id = first["writes"][0]["eventkitEventId"];
    EXPECT_EQ(first["writes"][0], Json({{"itemId", "it-1"}, {"eventkitEventId", id}, {"status", "applied"}}));
    // An event id is the calendar's id, a slash and a rest. Other tests rely on this form when
    // they make up ids such as cal + "/missing".
    EXPECT_TRUE(id.starts_with(cal + "/"));
    EXPECT_EQ(eds.property(id, ICAL_SUMMARY_PROPERTY), "Item");
    EXPECT_EQ(eds.property(id, ICAL_URL_PROPERTY), "tevu://item/it-1");
    // The rule comes back with its parts in another order, COUNT before BYDAY, so the expected
    // text differs from the one sent.
    EXPECT_EQ(eds.property(id, ICAL_RRULE_PROPERTY), "FREQ=WEEKLY;COUNT=4;BYDAY=TU,TH");
    // The window runs from 25 February to 12 April 2026, wide enough to show a fifth occurrence if
    // COUNT were lost. 10 March is a Tuesday, so the four starts are Tuesday 10, Thursday 12,
    // Tuesday 17 and Thursday 19.
    EXPECT_EQ(startTexts(eds.occurrences(id, 1772000000, 1776000000)),
              (std::vector<std::string>{"2026-03-10T09:00:00Z", "2026-03-12T09:00:00Z", "2026-03-17T09:00:00Z",
                                        "2026-03-19T09:00:00Z"}));

    EXPECT_EQ(applyPending({op}), first);
    EXPECT_EQ(eds.withURL(cal, "tevu://item/it-1").size(), 1u);
}

TEST(HelperEdsApply, CreateWithoutItemHasNoURLAndRefusalsGoOn) {
    Eds& eds = Eds::get();
    const std::string cal = eds.addCalendar("Plain");
    const std::string key = "local|On This Computer|Plain";
    Json backwards = create(key, "bad", "2026-04-01T10:00:00Z");
    backwards["endsAt"] = "2026-04-01T09:00:00Z";
    // The batch puts the bad create between two good ones, so the third result shows that a
    // refusal does not stop the instructions after it.
    const Json answer =
        applyPending({create(key, "", "2026-04-01T09:00:00Z"), backwards, create(key, "ok", "2026-04-02T09:00:00Z"),
                      create("local|On This Computer|Birthdays & Anniversaries", "no", "2026-04-01T09:00:00Z")});
    // Four creates give three answers: the last one, whose key names the birthdays calendar as a
    // local one, gets no entry, neither applied nor refused. The indexes below therefore stop at
    // 2.
    ASSERT_EQ(answer["writes"].size(), 3u);
    const std::string plain = answer["writes"][0]["eventkitEventId"];
    EXPECT_EQ(eds.property(plain, ICAL_URL_PROPERTY), "");
    EXPECT_EQ(eds.property(plain, ICAL_SUMMARY_PROPERTY), "Item");
    // An event that ends an hour before it starts is answered as transientError with an empty
    // event id and some error text, and nothing carrying its marker is left in the calendar.
    EXPECT_EQ(answer["writes"][1]["status"], "transientError");
    EXPECT_EQ(answer["writes"][1]["eventkitEventId"], "");
    EXPECT_FALSE(answer["writes"][1]["error"].get<std::string>().empty());
    EXPECT_EQ(answer["writes"][2]["status"], "applied");
    EXPECT_TRUE(eds.withURL(cal, "tevu://item/bad").empty());
}

TEST(HelperEdsApply, UpdateDefaultsAndMissingTargets) {
    Eds& eds = Eds::get();
    const std::string cal = eds.addCalendar("Updated");
    // The event starts as an all-day series of three days without a URL, so the update has a date
    // type, a rule and a missing marker to change.
    const std::string id = eds.addEvent(cal, vevent("UID:u-1\r\nSUMMARY:Keep me\r\nDTSTART;VALUE=DATE:20260310\r\n"
                                                    "DTEND;VALUE=DATE:20260311\r\nRRULE:FREQ=DAILY;COUNT=3\r\n"));
    const Json answer = applyPending(
        {{{"op", "update"}, {"itemId", "it-5"}, {"eventkitEventId", id}, {"startsAt", "2026-03-11T08:00:00Z"}},
         {{"op", "update"}, {"itemId", "it-6"}, {"eventkitEventId", cal + "/missing"}}});
    EXPECT_EQ(answer["writes"], Json::array({{{"itemId", "it-5"}, {"eventkitEventId", id}, {"status", "applied"}},
                                             {{"itemId", "it-6"},
                                              {"eventkitEventId", ""},
                                              {"status", "permanentError"},
                                              {"error", "event no longer on device"}}}));
    // The update gave no title, so the old one stays, but a missing recurrenceRule removes the
    // rule and leaves a single event. The marker is written from itemId although the event had
    // none.
    EXPECT_EQ(eds.property(id, ICAL_SUMMARY_PROPERTY), "Keep me");
    EXPECT_EQ(eds.property(id, ICAL_RRULE_PROPERTY), "");
    EXPECT_EQ(eds.property(id, ICAL_URL_PROPERTY), "tevu://item/it-5");
    EXPECT_EQ(startTexts(eds.occurrences(id, 1772000000, 1776000000)),
              std::vector<std::string>{"2026-03-11T08:00:00Z"});
    // A timed event now, ending one hour later, written in the local zone.
    const std::string dtstart = eds.property(id, ICAL_DTSTART_PROPERTY);
    const std::string dtend = eds.property(id, ICAL_DTEND_PROPERTY);
    // The update sent 08:00 UTC and the stored text reads 09:00 without a Z, so this expectation
    // needs a session zone one hour ahead of UTC on that day. With no endsAt given, the end falls
    // at 10:00.
    EXPECT_EQ(dtstart, "20260311T090000") << eds.components(id)[0];
    EXPECT_EQ(dtend, "20260311T100000");
}

TEST(HelperEdsApply, DeleteRemovesTheWholeEvent) {
    Eds& eds = Eds::get();
    const std::string cal = eds.addCalendar("Deleted");
    const std::string id = eds.addEvent(cal, vevent("UID:del-1\r\nSUMMARY:Gone soon\r\nDTSTART:20260310T090000Z\r\n"
                                                    "DTEND:20260310T100000Z\r\nRRULE:FREQ=DAILY;COUNT=5\r\n"));
    const Json answer = applyPending({{{"op", "delete"}, {"eventkitEventId", id}},
                                      {{"op", "delete"}, {"eventkitEventId", cal + "/never-was"}},
                                      {{"op", "delete"}}});
    // An id that names no event is reported as deleted too, so repeating a delete gives the same
    // answer. The instruction without an id adds nothing to the list.
    EXPECT_EQ(answer["deletes"], Json::array({id, cal + "/never-was"}));
    EXPECT_TRUE(eds.components(id).empty());
}

TEST(HelperEdsApply, CalendarsNotEnabledForSyncAreNeverWritten) {
    Eds& eds = Eds::get();
    const std::string home = eds.addCalendar("Home");
    const std::string work = eds.addCalendar("Work");
    const std::string homeKey = "local|On This Computer|Home";
    const std::string workKey = "local|On This Computer|Work";
    const std::string single = eds.addEvent(work, vevent("UID:work-1\r\nSUMMARY:Review\r\nURL:tevu://item/w1\r\n"
                                                         "DTSTART:20270310T090000Z\r\nDTEND:20270310T100000Z\r\n"));
    const std::string series = eds.addEvent(work, vevent("UID:work-2\r\nSUMMARY:Standup\r\nDTSTART:20270301T090000Z\r\n"
                                                         "DTEND:20270301T093000Z\r\nRRULE:FREQ=DAILY;COUNT=5\r\n"));
    // Takes the stored components of both Work events as one pair, so a single comparison shows
    // whether anything in either of them changed.
    const auto stored = [&] { return std::make_pair(eds.components(single), eds.components(series)); };
    const auto before = stored();

    const Json pending = Json::array(
        {{{"op", "create"},
          {"itemId", "n1"},
          {"logicalKey", workKey},
          {"title", "New"},
          {"startsAt", "2027-03-12T09:00:00Z"}},
         {{"op", "update"}, {"itemId", "w1"}, {"eventkitEventId", single}, {"title", "Renamed"}},
         {{"op", "updateExternal"},
          {"eventkitEventId", series},
          {"occurrenceStart", "2027-03-02T09:00:00Z"},
          {"title", "Moved"}},
         {{"op", "deleteExternal"}, {"eventkitEventId", series}, {"occurrenceStart", "2027-03-03T09:00:00Z"}},
         {{"op", "delete"}, {"itemId", "w1"}, {"eventkitEventId", single}}});
    // Work is left out of logicalKeys, while the instructions reach it both ways: the create by
    // its key, the others by the ids of events stored there.
    const Json input = {{"logicalKeys", {homeKey}}, {"pending", pending}};
    const ChildResult r = helper("apply", input.dump());
    ASSERT_EQ(r.exit, 0);
    const Json answer = answerOf(r);

    // The three writes are the create, the update and the refused delete: a delete that is not
    // carried out is answered here with an error, and the deletes list stays empty.
    ASSERT_EQ(answer["writes"].size(), 3u);
    for (const auto& w : answer["writes"]) {
        EXPECT_EQ(w["status"], "permanentError") << w;
        EXPECT_EQ(w["error"], "calendar not enabled for sync") << w;
    }
    EXPECT_EQ(answer["deletes"], Json::array());
    ASSERT_EQ(answer["external"].size(), 2u);
    for (const auto& x : answer["external"]) {
        EXPECT_EQ(x["status"], "permanentError") << x;
        EXPECT_EQ(x["error"], "calendar not enabled for sync") << x;
    }
    EXPECT_EQ(stored(), before) << "the Work calendar is exactly as it was";
    EXPECT_TRUE(eds.withURL(work, "tevu://item/n1").empty());
    // The refused create must not land in the enabled calendar instead.
    EXPECT_TRUE(eds.withURL(home, "tevu://item/n1").empty());

    // The same instructions with Work enabled are carried out.
    const Json enabled = {{"logicalKeys", {homeKey, workKey}}, {"pending", pending}};
    // The update and the delete name the same event, so the update can be answered "applied" only
    // if it is carried out before the delete.
    const Json done = answerOf(helper("apply", enabled.dump()));
    for (const auto& w : done["writes"]) EXPECT_EQ(w["status"], "applied") << w;
    EXPECT_EQ(done["deletes"], Json::array({single}));
    for (const auto& x : done["external"]) EXPECT_EQ(x["status"], "applied") << x;
}
