/*
 * Drives the apply command from end to end: JSON instructions go in as text, run against an
 * in-memory store, and both the JSON answer and the events left in the store are checked. Creates
 * and updates are answered under writes, ids of removed events under deletes, and the External
 * kinds, which address one occurrence by event id and start, under external. Failures that a later
 * try may cure are transientError, the others permanentError. Tests set the store's refusal and
 * unreadable members to force failures, and read queries to see whether a search ran.
 */
#include <gtest/gtest.h>

#include "helper/calendars.hpp"
#include "helper/lookup.hpp"
#include "tests/unit/helper/support.hpp"

using namespace tevu::helper;
using namespace tevu::helper::test;
using namespace std::chrono;

namespace {

// Sends the instructions as text under pending, so parsing is exercised too. It adds no
// logicalKeys member, which leaves writes unrestricted; a test of that restriction has to build
// its own input.
Json apply(MemoryStore& store, const std::vector<Json>& pending) {
    Json input = Json::object();
    input["pending"] = Json(pending);
    return runCommand(store, "apply", input.dump()).answer();
}

const Json kNothing = {{"writes", Json::array()}, {"deletes", Json::array()}, {"external", Json::array()}};

Json create(const char* itemId, const char* startsAt) {
    return {{"op", "create"}, {"itemId", itemId}, {"logicalKey", kPersonal}, {"title", "Item"}, {"startsAt", startsAt}};
}

// Sets the local zone for one test and puts the usual one back.
struct ZoneGuard {
    // tzset makes the C library take up the changed TZ; without it, local-time conversions could
    // go on using the zone read before.
    explicit ZoneGuard(const char* zone) {
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ZoneGuard() {
        setenv("TZ", "Europe/Berlin", 1);
        tzset();
    }
};

}  // namespace

TEST(HelperApply, InputsWithoutInstructions) {
    // Empty text, no pending member, an empty list and an object in place of the list come first.
    // The fifth puts a bare 7 beside a create, and that create is not carried out either. In the
    // sixth the op is wrongly cased, absent or a number, so none of the three names a known
    // instruction.
    const char* inputs[] = {
        "",
        "{}",
        R"({"pending":[]})",
        R"({"pending":{}})",
        R"({"pending":[{"op":"create","logicalKey":"local|On This Computer|Personal","startsAt":"2026-03-10T09:00:00Z"},7]})",
        R"({"pending":[{"op":"Create","logicalKey":"local|On This Computer|Personal"},{"logicalKey":"x"},{"op":5}]})"};
    for (const char* in : inputs) {
        MemoryStore store = personalStore();
        const Outcome o = runCommand(store, "apply", in);
        EXPECT_EQ(o.answer(), kNothing) << in;
        EXPECT_EQ(o.exit, 0);
        EXPECT_TRUE(store.allEvents().empty()) << in;
    }
}

// Covers what a create fills in by itself: the instruction gives no end, so 09:00 becomes 09:00 to
// 10:00, and the URL built from the item id is the marker by which the same create later finds its
// event.
TEST(HelperApply, CreateWritesTheFieldsAndIsIdempotent) {
    MemoryStore store = personalStore();
    Json op = create("it-1", "2026-03-10T09:00:00Z");
    op["recurrenceRule"] = "FREQ=WEEKLY;BYDAY=TU;COUNT=4";
    const Json first = apply(store, {op});
    ASSERT_EQ(first["writes"].size(), 1u);
    EXPECT_EQ(first["writes"][0], Json({{"itemId", "it-1"}, {"eventkitEventId", "mem-1"}, {"status", "applied"}}));
    ASSERT_EQ(store.allEvents().size(), 1u);
    const Event e = store.allEvents()[0];
    EXPECT_EQ(e.title, "Item");
    EXPECT_EQ(e.calendarId, "cal-1");
    EXPECT_FALSE(e.allDay);
    EXPECT_EQ(e.start, at("2026-03-10T09:00:00Z"));
    EXPECT_EQ(e.end, at("2026-03-10T10:00:00Z"));
    EXPECT_EQ(e.url, "tevu://item/it-1");
    ASSERT_EQ(e.recurrence.size(), 1u);
    EXPECT_EQ(e.recurrence[0].count, 4);
    // The same input again finds the event by its marker and creates nothing.
    EXPECT_EQ(apply(store, {op}), first);
    EXPECT_EQ(store.allEvents().size(), 1u);
}

TEST(HelperApply, CreateFindsTheItemsEventWithinADayAndLeavesItAlone) {
    MemoryStore store = personalStore();
    store.addCalendar(calendar("cal-2", "Elsewhere", SourceKind::caldav, "Acc", false));
    // This event starts 11 hours after the wanted start and lies in another, read-only calendar,
    // yet it is found by its URL. The search therefore goes beyond the exact start and the
    // calendar the instruction names.
    Event existing = event("cal-2", "Old title", at("2026-03-10T20:00:00Z"));
    existing.url = "tevu://item/it-1";
    const std::string id = store.addEvent(existing);
    const Json answer = apply(store, {create("it-1", "2026-03-10T09:00:00Z")});
    EXPECT_EQ(answer["writes"][0], Json({{"itemId", "it-1"}, {"eventkitEventId", id}, {"status", "applied"}}));
    ASSERT_EQ(store.allEvents().size(), 1u);
    EXPECT_EQ(store.allEvents()[0].title, "Old title");
    EXPECT_EQ(store.allEvents()[0].lastModified, existing.lastModified);
}

TEST(HelperApply, CreateWithoutSearch) {
    MemoryStore store = personalStore();
    Event existing = event("cal-1", "Old", at("2026-03-10T09:00:00Z"));
    existing.url = "tevu://item/it-1";
    store.addEvent(existing);
    // An empty item id: no search, and the new event gets no URL.
    Json noItem = create("", "2026-03-10T09:00:00Z");
    EXPECT_EQ(apply(store, {noItem})["writes"][0]["status"], "applied");
    ASSERT_EQ(store.allEvents().size(), 2u);
    EXPECT_FALSE(store.allEvents()[1].url);
    // No usable start: no search; the store refuses an event without a start.
    const int queries = store.queries;
    // An unreadable date leaves no day to search around. The unchanged query count shows that no
    // lookup ran, and the create still goes on to the store, whose refusal comes back as a
    // transientError with an empty event id.
    const Json refused = apply(store, {create("it-1", "not a date")});
    EXPECT_EQ(store.queries, queries);
    EXPECT_EQ(refused["writes"][0], Json({{"itemId", "it-1"},
                                          {"eventkitEventId", ""},
                                          {"status", "transientError"},
                                          {"error", "The event has no start date."}}));
}

TEST(HelperApply, CreateWithoutAWritableCalendarLeavesNoRecord) {
    MemoryStore store = personalStore();
    store.addCalendar(calendar("ro", "Shared", SourceKind::caldav, "Acc", false));
    // Three ways to have no usable target: no key, a key whose calendar is read-only, and a key
    // that matches no calendar. Each create is passed over with no entry in writes, unlike a
    // create that the store itself refuses.
    Json noKey = create("a", "2026-03-10T09:00:00Z");
    noKey.erase("logicalKey");
    Json readOnly = create("b", "2026-03-10T09:00:00Z");
    readOnly["logicalKey"] = "caldav|Acc|Shared";
    Json unknown = create("c", "2026-03-10T09:00:00Z");
    unknown["logicalKey"] = "local|Nowhere|Else";
    EXPECT_EQ(apply(store, {noKey, readOnly, unknown}), kNothing);
    EXPECT_TRUE(store.allEvents().empty());
}

TEST(HelperApply, RefusedCreateIsATransientError) {
    MemoryStore store = personalStore();
    store.refusal = "Calendar store is busy.";
    const Json answer = apply(store, {create("a", "2026-03-10T09:00:00Z"), create("b", "2026-03-12T09:00:00Z")});
    ASSERT_EQ(answer["writes"].size(), 2u);
    EXPECT_EQ(answer["writes"][1], Json({{"itemId", "b"},
                                         {"eventkitEventId", ""},
                                         {"status", "transientError"},
                                         {"error", "Calendar store is busy."}}));
}

// An update changes more than it names. Only startsAt is sent: the title survives, but the event
// stops being all-day, loses its daily rule, ends one hour after the new start (08:00 to 09:00,
// not the old 180 minutes) and gets the item's marker URL.
TEST(HelperApply, UpdateDefaults) {
    MemoryStore store = personalStore();
    Event e = event("cal-1", "Keep me", at("2026-03-10T09:00:00Z"), minutes(180));
    e.allDay = true;
    e.recurrence.push_back(RecurrenceRule{Frequency::daily, 1, {}, std::nullopt, std::nullopt});
    const std::string id = store.addEvent(e);
    const Json answer = apply(
        store, {{{"op", "update"}, {"itemId", "it-9"}, {"eventkitEventId", id}, {"startsAt", "2026-03-11T08:00:00Z"}}});
    EXPECT_EQ(answer["writes"][0], Json({{"itemId", "it-9"}, {"eventkitEventId", id}, {"status", "applied"}}));
    const Event after = *store.eventWithIdentifier(id);
    EXPECT_EQ(after.title, "Keep me");
    EXPECT_FALSE(after.allDay);
    EXPECT_EQ(after.start, at("2026-03-11T08:00:00Z"));
    EXPECT_EQ(after.end, at("2026-03-11T09:00:00Z"));
    EXPECT_TRUE(after.recurrence.empty());
    EXPECT_EQ(after.url, "tevu://item/it-9");
}

TEST(HelperApply, RecurrencesBeyondTheStoresLimitsAreRefusedNotChanged) {
    // The limits are tried on both sides: COUNT 10000 passes and 10001 fails, INTERVAL 32767
    // passes and 32768 fails. The count of fifteen digits must come back unaltered in the message,
    // so it has to be read into a type wider than 32 bits. The hourly rule is accepted although
    // its 20000 is above the limit.
    struct Case {
        const char* rule;
        const char* error;  // none: stored as sent
    } cases[] = {
        {"FREQ=DAILY;COUNT=10000", nullptr},
        {"FREQ=DAILY;COUNT=10001",
         "the recurrenceRule's COUNT of 10001 is above 10000, the most occurrences the "
         "calendar can store"},
        {"FREQ=DAILY;COUNT=999999999999999",
         "the recurrenceRule's COUNT of 999999999999999 is above 10000, the most "
         "occurrences the calendar can store"},
        {"FREQ=WEEKLY;INTERVAL=32767", nullptr},
        {"FREQ=WEEKLY;INTERVAL=32768",
         "the recurrenceRule's INTERVAL of 32768 is above 32767, the largest the "
         "calendar can store"},
        // What the mapping does not carry stays as before: no recurrence at all.
        {"FREQ=HOURLY;COUNT=20000", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule);
        MemoryStore store = personalStore();
        const std::string id = store.addEvent(event("cal-1", "Series", at("2026-03-10T09:00:00Z")));
        const Event before = *store.eventWithIdentifier(id);
        Json made = create("it-1", "2026-03-10T09:00:00Z");
        made["recurrenceRule"] = c.rule;
        const Json update = {{"op", "update"},
                             {"itemId", "it-2"},
                             {"eventkitEventId", id},
                             {"title", "Changed"},
                             {"recurrenceRule", c.rule}};
        const Json answer = apply(store, {made, update});
        ASSERT_EQ(answer["writes"].size(), 2u);
        if (!c.error) {
            EXPECT_EQ(answer["writes"][0]["status"], "applied");
            EXPECT_EQ(answer["writes"][1]["status"], "applied");
            continue;
        }
        // The error is permanent because sending the same rule again cannot succeed. A refused
        // create has no event id to give, while the update returns the id it was aimed at.
        EXPECT_EQ(
            answer["writes"][0],
            Json({{"itemId", "it-1"}, {"eventkitEventId", ""}, {"status", "permanentError"}, {"error", c.error}}));
        EXPECT_EQ(
            answer["writes"][1],
            Json({{"itemId", "it-2"}, {"eventkitEventId", id}, {"status", "permanentError"}, {"error", c.error}}));
        ASSERT_EQ(store.allEvents().size(), 1u) << "nothing created";
        EXPECT_EQ(store.allEvents()[0].title, before.title) << "nothing updated";
    }
}

TEST(HelperApply, UpdateAndDeleteOfMissingTargets) {
    MemoryStore store = personalStore();
    // An update aimed at a missing event fails for good and is answered with an empty event id,
    // not the one it sent. A delete of a missing event counts as done and lists its id. The update
    // and the delete without an event id leave no entry.
    const Json answer = apply(store, {{{"op", "update"}, {"itemId", "x"}, {"eventkitEventId", "gone"}},
                                      {{"op", "update"}, {"itemId", "y"}},
                                      {{"op", "delete"}, {"eventkitEventId", "gone-too"}},
                                      {{"op", "delete"}}});
    EXPECT_EQ(answer["writes"], Json::array({{{"itemId", "x"},
                                              {"eventkitEventId", ""},
                                              {"status", "permanentError"},
                                              {"error", "event no longer on device"}}}));
    EXPECT_EQ(answer["deletes"], Json::array({"gone-too"}));
}

TEST(HelperApply, RefusedUpdateAndDelete) {
    MemoryStore store = personalStore();
    const std::string id = store.addEvent(event("cal-1", "Busy", at("2026-03-10T09:00:00Z")));
    store.refusal = "No.";
    const Json answer = apply(store, {{{"op", "update"}, {"itemId", "i"}, {"eventkitEventId", id}},
                                      {{"op", "delete"}, {"eventkitEventId", id}}});
    EXPECT_EQ(answer["writes"][0],
              Json({{"itemId", "i"}, {"eventkitEventId", id}, {"status", "transientError"}, {"error", "No."}}));
    // A refused delete is left out, since an id in this list means that the event is gone.
    EXPECT_EQ(answer["deletes"], Json::array());
    EXPECT_EQ(store.allEvents().size(), 1u);
}

TEST(HelperApply, ListsKeepInstructionOrder) {
    MemoryStore store = personalStore();
    const std::string a = store.addEvent(event("cal-1", "A", at("2026-03-10T09:00:00Z")));
    const std::string b = store.addEvent(event("cal-1", "B", at("2026-03-11T09:00:00Z")));
    // The deletes name b before a, the reverse of how the events were added, so an answer in store
    // order would fail. Creates and updates share one list, which puts the failed update u between
    // n1 and n2.
    const Json answer = apply(
        store, {{{"op", "delete"}, {"eventkitEventId", b}},
                create("n1", "2026-03-20T09:00:00Z"),
                {{"op", "deleteExternal"}, {"eventkitEventId", "nope"}, {"occurrenceStart", "2026-03-10T09:00:00Z"}},
                {{"op", "delete"}, {"eventkitEventId", a}},
                {{"op", "update"}, {"itemId", "u"}, {"eventkitEventId", "missing"}},
                create("n2", "2026-03-21T09:00:00Z")});
    EXPECT_EQ(answer["deletes"], Json::array({b, a}));
    ASSERT_EQ(answer["writes"].size(), 3u);
    EXPECT_EQ(answer["writes"][0]["itemId"], "n1");
    EXPECT_EQ(answer["writes"][1]["itemId"], "u");
    EXPECT_EQ(answer["writes"][2]["itemId"], "n2");
    EXPECT_EQ(answer["external"].size(), 1u);
}

// Occurrences are matched by instant, not by text: the second request writes 17:00 UTC as
// 18:00+01:00 and means the one already deleted. It must fail rather than fall on a neighbour, the
// nearest being seven days off.
TEST(HelperExternal, DeleteOneOccurrenceOfAWeeklySeries) {
    MemoryStore store = personalStore();
    Event weekly = event("cal-1", "Gym", at("2026-03-02T17:00:00Z"));
    // Four weekly occurrences: 2, 9, 16 and 23 March. The instruction takes out the second and
    // must leave the other three in place.
    weekly.recurrence.push_back(RecurrenceRule{Frequency::weekly, 1, {}, 4, std::nullopt});
    const std::string id = store.addEvent(weekly);
    const Json answer = apply(
        store, {{{"op", "deleteExternal"}, {"eventkitEventId", id}, {"occurrenceStart", "2026-03-09T17:00:00.000Z"}}});
    // occurrenceStart is returned exactly as it was sent, milliseconds included, so an answer can
    // be matched to its request by text.
    EXPECT_EQ(answer["external"][0],
              Json({{"uid", id}, {"occurrenceStart", "2026-03-09T17:00:00.000Z"}, {"status", "applied"}}));
    std::vector<std::string> left;
    for (const auto& o : store.events(at("2026-03-01T00:00:00Z"), at("2026-04-01T00:00:00Z"), std::nullopt))
        left.push_back(iso(*o.start));
    EXPECT_EQ(left, (std::vector<std::string>{"2026-03-02T17:00:00Z", "2026-03-16T17:00:00Z", "2026-03-23T17:00:00Z"}));
    // The same occurrence again is gone.
    EXPECT_EQ(apply(store, {{{"op", "deleteExternal"},
                             {"eventkitEventId", id},
                             {"occurrenceStart", "2026-03-09T18:00:00+01:00"}}})["external"][0],
              Json({{"uid", id},
                    {"occurrenceStart", "2026-03-09T18:00:00+01:00"},
                    {"status", "permanentError"},
                    {"error", "occurrence no longer on device"}}));
}

// External updates follow other rules than plain ones: a title or location that is not sent is
// kept, an empty location clears the stored one, and the event's own URL is not replaced by a
// marker.
TEST(HelperExternal, UpdateWritesOnlyWhatIsGivenAndRepairsTheEnd) {
    struct Case {
        const char* name;
        bool allDay;
        Json fields;
        std::optional<std::string> title, location;
        Instant start, end;
    };
    const Instant s = at("2026-03-10T09:00:00Z");
    // The stored event lasts 15 minutes, and that length does not survive: without a usable
    // endsAt, a timed event ends one hour after its start and an all-day one at its start. With a
    // start at 12:00 and an end at 11:00 the end is dropped, giving 12:00 to 13:00, which is s
    // plus 3 and 4 hours.
    const Case cases[] = {
        {"title only, timed", false, {{"title", "New"}}, "New", "Room 1", s, s + hours(1)},
        {"title only, all-day", true, {{"title", "New"}, {"allDay", true}}, "New", "Room 1", s, s},
        {"empty location", false, {{"location", ""}}, "Old", std::nullopt, s, s + hours(1)},
        {"new location", false, {{"location", "Hall"}}, "Old", "Hall", s, s + hours(1)},
        {"end before start",
         false,
         {{"startsAt", "2026-03-10T12:00:00Z"}, {"endsAt", "2026-03-10T11:00:00Z"}},
         "Old",
         "Room 1",
         s + hours(3),
         s + hours(4)},
        {"explicit end", false, {{"endsAt", "2026-03-10T09:30:00Z"}}, "Old", "Room 1", s, s + minutes(30)},
    };
    for (const auto& c : cases) {
        MemoryStore store = personalStore();
        Event e = event("cal-1", "Old", s, minutes(15));
        e.location = "Room 1";
        e.url = "https://example.invalid/keep";
        const std::string id = store.addEvent(e);
        Json op = c.fields;
        op["op"] = "updateExternal";
        op["eventkitEventId"] = id;
        op["occurrenceStart"] = "2026-03-10T09:00:00Z";
        // Not an exact UTC midnight: found by its nearest start although the instruction is all-day.
        if (c.allDay) op["occurrenceStart"] = "2026-03-10T09:00:30Z";
        EXPECT_EQ(apply(store, {op})["external"][0]["status"], "applied") << c.name;
        const Event after = *store.eventWithIdentifier(id);
        EXPECT_EQ(after.title, c.title) << c.name;
        EXPECT_EQ(after.location, c.location) << c.name;
        EXPECT_EQ(after.start, c.start) << c.name;
        EXPECT_EQ(after.end, c.end) << c.name;
        EXPECT_EQ(after.url, "https://example.invalid/keep") << c.name;
    }
}

TEST(HelperExternal, ConflictWithOneSecondSlack) {
    struct Case {
        const char* base;
        const char* status;
    } cases[] = {
        {"2026-03-10T10:00:00Z", "applied"},     // modified 1 s after: within the slack
        {"2026-03-10T09:59:59.5Z", "conflict"},  // 1.5 s after
        {"not a date", "applied"},
    };
    for (const auto& c : cases) {
        MemoryStore store = personalStore();
        Event e = event("cal-1", "Mine", at("2026-03-10T09:00:00Z"));
        // Half a second decides: against this time, a base of 10:00:00 is 1 s older and the delete
        // goes through, while 09:59:59.5 is 1.5 s older and it does not. A base that is no date
        // switches the comparison off.
        e.lastModified = at("2026-03-10T10:00:01Z");
        const std::string id = store.addEvent(e);
        const Json answer = apply(store, {{{"op", "deleteExternal"},
                                           {"eventkitEventId", id},
                                           {"occurrenceStart", "2026-03-10T09:00:00Z"},
                                           {"baseLastModified", c.base}}});
        EXPECT_EQ(answer["external"][0],
                  Json({{"uid", id}, {"occurrenceStart", "2026-03-10T09:00:00Z"}, {"status", c.status}}))
            << c.base;
        EXPECT_EQ(store.allEvents().size(), std::string(c.status) == "conflict" ? 1u : 0u) << c.base;
    }
}

TEST(HelperExternal, SkipsAndErrors) {
    MemoryStore store = personalStore();
    const std::string id = store.addEvent(event("cal-1", "Mine", at("2026-03-10T09:00:00Z")));
    // An occurrence needs both an event id and a readable start. If one is lacking, the
    // instruction is passed over with no answer, not reported as an error.
    const Json skipped =
        apply(store, {{{"op", "updateExternal"}, {"occurrenceStart", "2026-03-10T09:00:00Z"}},
                      {{"op", "updateExternal"}, {"eventkitEventId", id}},
                      {{"op", "deleteExternal"}, {"eventkitEventId", id}, {"occurrenceStart", "soon"}}});
    EXPECT_EQ(skipped, kNothing);
    // The start sent next is one minute late. The error is the store's own text, not a missing
    // occurrence, so the search tolerated the minute and got as far as the write.
    store.refusal = "Locked.";
    EXPECT_EQ(apply(store, {{{"op", "updateExternal"},
                             {"eventkitEventId", id},
                             {"title", "x"},
                             {"occurrenceStart", "2026-03-10T09:01:00Z"}}})["external"][0],
              Json({{"uid", id},
                    {"occurrenceStart", "2026-03-10T09:01:00Z"},
                    {"status", "transientError"},
                    {"error", "Locked."}}));
}

TEST(HelperExternal, AllDayOccurrencesAreAddressedByTheirUtcDay) {
    // West of UTC, the UTC midnight of a day lies in the evening before, where a search by
    // nearest start would land on the wrong day.
    ZoneGuard zone("America/New_York");
    // The zone guard has to stand before this point: the series is built from calendar dates in
    // local time, so its starts depend on the zone in force.
    MemoryStore store = personalStore();
    Event daily = allDaySeries("Leave", 2026, 3, 5, Frequency::daily, 5);
    const std::string id = store.addEvent(daily);
    const Json byDay = {{"op", "updateExternal"},
                        {"eventkitEventId", id},
                        {"allDay", true},
                        {"title", "Moved"},
                        {"occurrenceStart", "2026-03-07T00:00:00Z"}};
    EXPECT_EQ(apply(store, {byDay})["external"][0]["status"], "applied");
    // Without the all-day hint the nearest start is looked for, which is that day's own
    // UTC midnight.
    Json byStart = byDay;
    byStart["allDay"] = false;
    EXPECT_EQ(apply(store, {byStart})["external"][0]["status"], "applied");
    // Noon UTC on 6 March is seven hours after that day's New York midnight, which is 05:00 UTC,
    // so the occurrence of the 6th is the nearest. The title must change for that day alone.
    byStart["title"] = "Nearest";
    byStart["occurrenceStart"] = "2026-03-06T12:00:00Z";
    EXPECT_EQ(apply(store, {byStart})["external"][0]["status"], "applied");
    // New York midnight falls in the early hours of the same date in UTC, so the UTC day string is
    // a right key for local all-day starts.
    std::map<std::string, std::string> titles;
    for (const auto& o : store.events(*localMidnight(2026, 3, 1), *localMidnight(2026, 3, 20), std::nullopt))
        titles[dayString(*o.start, "UTC")] = *o.title;
    EXPECT_EQ(titles["2026-03-07"], "Moved");
    EXPECT_EQ(titles["2026-03-06"], "Nearest");
    EXPECT_EQ(titles["2026-03-05"], "Leave");
}

TEST(HelperApply, UnreadableCalendarAnswersForRetryAndIsNotExported) {
    MemoryStore store = personalStore();
    const std::string id = store.addEvent(event("cal-1", "Kept", at("2026-03-10T09:00:00Z")));
    store.unreadable["cal-1"] = "The calendar file cannot be read.";
    const std::string why = "The calendar file cannot be read.";
    const Json answer = apply(
        store, {create("it-1", "2026-03-10T09:00:00Z"),
                {{"op", "update"}, {"itemId", "it-2"}, {"eventkitEventId", id}, {"title", "New"}},
                {{"op", "delete"}, {"eventkitEventId", id}},
                {{"op", "deleteExternal"}, {"eventkitEventId", id}, {"occurrenceStart", "2026-03-10T09:00:00Z"}}});
    // The create is reported here, unlike one with no writable calendar, because the target exists
    // and a later try may work. The failed delete has an entry in neither writes nor deletes.
    EXPECT_EQ(
        answer["writes"],
        Json::array({{{"itemId", "it-1"}, {"eventkitEventId", ""}, {"status", "transientError"}, {"error", why}},
                     {{"itemId", "it-2"}, {"eventkitEventId", id}, {"status", "transientError"}, {"error", why}}}));
    EXPECT_EQ(answer["deletes"], Json::array());
    EXPECT_EQ(answer["external"], Json::array({{{"uid", id},
                                                {"occurrenceStart", "2026-03-10T09:00:00Z"},
                                                {"status", "transientError"},
                                                {"error", why}}}));
    ASSERT_EQ(store.allEvents().size(), 1u);
    EXPECT_EQ(store.allEvents()[0].title, "Kept");
    // The calendar is left out of feeds altogether; an empty feed under its key would look like a
    // calendar whose events are all gone.
    const Json snapshot = runCommand(store, "snapshot", Json({{"logicalKeys", {kPersonal}}}).dump()).answer();
    EXPECT_EQ(snapshot, Json({{"feeds", Json::object()}}));
}

TEST(HelperApply, OnlyCalendarsEnabledForSyncAreWritten) {
    const std::string why = "calendar not enabled for sync";
    const char* const kWork = "local|On This Computer|Work";
    MemoryStore store = personalStore();
    store.addCalendar(calendar("cal-2", "Work"));
    const std::string mine = store.addEvent(event("cal-1", "Mine", at("2026-03-10T09:00:00Z")));
    const std::string work = store.addEvent(event("cal-2", "Work", at("2026-03-11T09:00:00Z")));
    const std::vector<Event> before = store.allEvents();
    // One instruction of each kind, the deletes last because they remove the event that the
    // updates aim at. The create is steered by its key, the other four only by the target's event
    // id, so the restriction has to work from the calendar that event is in. Inside the lambda, at
    // is the occurrence's start text and hides the helper function of that name.
    auto every_kind = [&](const char* key, const std::string& target, const char* at) {
        Json made = create("new", "2026-03-12T09:00:00Z");
        made["logicalKey"] = key;
        return std::vector<Json>{
            made,
            {{"op", "update"}, {"itemId", "up"}, {"eventkitEventId", target}, {"title", "Changed"}},
            {{"op", "updateExternal"}, {"eventkitEventId", target}, {"occurrenceStart", at}, {"title", "Changed"}},
            {{"op", "deleteExternal"}, {"eventkitEventId", target}, {"occurrenceStart", at}},
            {{"op", "delete"}, {"itemId", "gone"}, {"eventkitEventId", target}}};
    };
    auto only = [&](const std::vector<Json>& pending, Json keys) {
        Json input = {{"pending", pending}, {"logicalKeys", std::move(keys)}};
        return runCommand(store, "apply", input.dump()).answer();
    };

    // Aimed at the calendar that is not enabled: each refused, nothing touched.
    for (const Json& keys : {Json::array({kPersonal}), Json::array(), Json("not a list")}) {
        // A list without the Work key, an empty list and a value that is no list refuse alike.
        // Leaving out logicalKeys lifts the restriction, but a malformed value must not.
        SCOPED_TRACE(keys.dump());
        const Json answer = only(every_kind(kWork, work, "2026-03-11T09:00:00Z"), keys);
        // A delete refused for this reason gets an entry in writes, with the event id it was aimed
        // at, and its id stays out of deletes.
        EXPECT_EQ(answer["writes"],
                  Json::array(
                      {{{"itemId", "new"}, {"eventkitEventId", ""}, {"status", "permanentError"}, {"error", why}},
                       {{"itemId", "up"}, {"eventkitEventId", work}, {"status", "permanentError"}, {"error", why}},
                       {{"itemId", "gone"}, {"eventkitEventId", work}, {"status", "permanentError"}, {"error", why}}}));
        EXPECT_EQ(answer["deletes"], Json::array());
        ASSERT_EQ(answer["external"].size(), 2u);
        for (const auto& x : answer["external"]) {
            EXPECT_EQ(x["status"], "permanentError");
            EXPECT_EQ(x["error"], why);
        }
        const std::vector<Event> after = store.allEvents();
        ASSERT_EQ(after.size(), before.size());
        for (size_t i = 0; i < after.size(); ++i) EXPECT_EQ(after[i].title, before[i].title);
    }

    // The enabled one is written as before.
    const Json answer = only(every_kind(kPersonal, mine, "2026-03-10T09:00:00Z"), Json::array({kPersonal, "x|y|z"}));
    EXPECT_EQ(answer["writes"].size(), 2u);
    for (const auto& w : answer["writes"]) EXPECT_EQ(w["status"], "applied");
    EXPECT_EQ(answer["deletes"], Json::array({mine}));
    EXPECT_EQ(answer["external"][0]["status"], "applied");
    EXPECT_EQ(answer["external"][1]["status"], "applied");

    // Input without the list, as the helper's own callers send it, writes where it says.
    Json elsewhere = create("other", "2026-03-13T09:00:00Z");
    elsewhere["logicalKey"] = kWork;
    EXPECT_EQ(apply(store, {elsewhere})["writes"][0]["status"], "applied");
}
