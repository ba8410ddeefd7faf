// Whole sync runs of the desktop side against the real tevu-calendar over the private
// session's calendar server, with the service played in process.
#include <cstdlib>
#include <filesystem>
#include <set>

#include "eventkit/commands.hpp"
#include "eventkit/runner.hpp"
#include "eventkit/sync.hpp"
#include "platform/folders.hpp"
#include "tests/integration/helper/eds_fixture.hpp"

using namespace tevu::helper::test;
using tevu::eventkit::SyncSession;
using tevu::platform::HttpResponse;

namespace {

constexpr time_t kDay = 86400;

time_t today() {
    const time_t now = time(nullptr);
    return now - now % kDay;
}

// The service: it asks for its items to be made (again whenever it has forgotten them),
// renames the one occurrence of the user's series that was moved, and keeps asking to
// change and delete an event of a calendar that cannot be read.
class Service : public SyncSession {
public:
    // The test sets these three and movedStart before the first run; send() builds its answers
    // from them.
    std::string tripsKey, archiveKey, archivedEvent;
    std::string movedStart;  // where the snapshot has the moved occurrence
    // Item id to the create instruction for it. An entry is sent for as long as its id is not in
    // confirmed.
    std::map<std::string, Json> creates;
    // Items that the desktop side has reported as applied. The test clears this before each run,
    // which is what makes the service ask for everything again.
    std::set<std::string> confirmed;
    // Every sync request received, kept over all runs so that the test can check at the end that
    // none of them made a false claim.
    std::vector<Json> requests;
    // Answers to the rename, never cleared. Once one of them is applied, the rename is not asked
    // for again in any later run or zone.
    std::vector<Json> externalAcks;

    std::string api_base() override { return "http://127.0.0.1:9"; }
    tevu::Result<std::string> valid_token() override { return std::string("token"); }
    void invalidate() override {}
    std::string owner_email() override { return "a@example.com"; }

    // Stands in for the network: it answers the request for the enabled calendars with a fixed
    // list and treats every other request as a sync, first taking in what was reported and then
    // listing what is still to be done.
    tevu::platform::HttpOutcome send(const tevu::platform::HttpRequest& http) override {
        const std::string& method = http.method;
        const std::optional<std::string>& body = http.body;
        // Relies on every address beginning with api_base(), whose length is cut off without
        // looking.
        const std::string path = http.url.substr(api_base().size());
        if (method == "GET" && path == "/api/eventkit/calendars") {
            const Json enabled = Json::array(
                {{{"logicalKey", tripsKey}, {"feedId", "trips"}}, {{"logicalKey", archiveKey}, {"feedId", "archive"}}});
            return HttpResponse{200, Json{{"enabled", enabled}}.dump()};
        }
        const Json request = Json::parse(body.value_or(""), nullptr, false);
        requests.push_back(request);
        // Taken in before the pending list is built, so an item confirmed by this very request is
        // not asked for again in the answer to it.
        for (const auto& w : request.value("applied", Json::array()))
            if (w.value("status", "") == "applied") confirmed.insert(w.value("itemId", ""));
        // All statuses are kept, not just successes, so a failed attempt would show up in the
        // final count of one.
        for (const auto& x : request.value("appliedExternal", Json::array())) externalAcks.push_back(x);
        Json pending = Json::array();
        for (const auto& [id, op] : creates)
            if (!confirmed.contains(id)) pending.push_back(op);
        // The rename is built from the record that the desktop side sent, so its address and base
        // are just what the snapshot exported. It is offered only when the feed has an event at
        // movedStart.
        if (!renamed()) {
            for (const auto& feed : request["feeds"]) {
                if (feed["feedId"] != "trips") continue;
                for (const auto& e : feed["events"])
                    if (e["startsAt"] == movedStart)
                        pending.push_back({{"op", "updateExternal"},
                                           {"eventkitEventId", e["uid"]},
                                           {"occurrenceStart", e["startsAt"]},
                                           {"baseLastModified", e["lastModified"]},
                                           {"title", "Standup (moved)"},
                                           {"startsAt", e["startsAt"]},
                                           {"endsAt", e["endsAt"]}});
            }
        }
        // These two go out with every sync answer and are never settled, since the calendar cannot
        // be read. A run must still come to a successful end with them outstanding.
        pending.push_back(
            {{"op", "update"}, {"itemId", "archived"}, {"eventkitEventId", archivedEvent}, {"title", "x"}});
        pending.push_back({{"op", "delete"}, {"eventkitEventId", archivedEvent}});
        return HttpResponse{200, Json{{"synced", 0}, {"pending", pending}}.dump()};
    }

    bool renamed() const {
        // Only an applied answer counts. After a transient error or a conflict the rename would be
        // offered again.
        return std::any_of(externalAcks.begin(), externalAcks.end(),
                           [](const Json& x) { return x.value("status", "") == "applied"; });
    }
};

// Gives run_sync the built program to work with: run_helper expects the folder that holds the
// helper, hence the parent path.
tevu::Result<Json> calendarHelper(std::string_view word, const Json* input) {
    return tevu::eventkit::run_helper(std::filesystem::path(TEVU_CALENDAR_BIN).parent_path(), word, input);
}

// Takes a snapshot of its own in a new child process, so the checks see the stored state and not
// what the sync run said about it.
Json feedOf(const std::string& key) {
    const ChildResult r = helper("snapshot", Json({{"logicalKeys", {key}}}).dump());
    return answerOf(r)["feeds"][key];
}

}  // namespace

// Runs the sync twice in each of three time zones while the service forgets its items before every
// run. The items made in the first run have to be recognised in the other five, all-day events
// must stay on their UTC day, and the user's series may change only in the one occurrence that is
// renamed.
TEST(HelperEdsSync, TwoRunsInEachZoneMakeNoDuplicatesAndChangeNothingElse) {
    Eds& eds = Eds::get();
    ASSERT_TRUE(tevu::platform::app_support_dir());
    const std::string trips = eds.addCalendar("Trips");
    const std::string archive = eds.addCalendar("Archive", "", "", "local-stub", "no-such-backend");
    Service service;
    service.tripsKey = "local|On This Computer|Trips";
    service.archiveKey = "other|On This Computer|Archive";
    service.archivedEvent = archive + "/kept-elsewhere";

    // The user's weekly series, its second occurrence moved by 29 hours.
    const time_t first = today() + 10 * kDay + 9 * 3600;
    const std::string series =
        eds.addEvent(trips, vevent("UID:standup\r\nSUMMARY:Standup\r\nDTSTART:" + icalUtc(first) +
                                   "\r\nDTEND:" + icalUtc(first + 1800) + "\r\nRRULE:FREQ=WEEKLY;COUNT=5\r\n"));
    // The second occurrence is due on day 7 at 09:00 UTC. With 29 hours added it starts on day 8
    // at 14:00, so it cannot be found by its original day.
    const time_t moved = first + 7 * kDay + 29 * 3600;
    {
        // Stored as a calendar program would store it: RECURRENCE-ID holds the original start,
        // DTSTART the new one.
        Ref<ICalComponent> comp(i_cal_component_new_from_string(
            vevent("UID:standup\r\nRECURRENCE-ID:" + icalUtc(first + 7 * kDay) +
                   "\r\nSUMMARY:Standup\r\nDTSTART:" + icalUtc(moved) + "\r\nDTEND:" + icalUtc(moved + 1800) + "\r\n")
                .c_str()));
        ASSERT_TRUE(e_cal_client_modify_object_sync(eds.client(trips), comp.get(), E_CAL_OBJ_MOD_THIS,
                                                    E_CAL_OPERATION_FLAG_NONE, nullptr, nullptr));
    }
    service.movedStart = isoUtc(moved);

    // Items: one timed with a space in its id, three all-day ones addressed by their UTC day.
    service.creates["trip with space"] = {{"op", "create"},
                                          {"itemId", "trip with space"},
                                          {"logicalKey", service.tripsKey},
                                          {"title", "Train"},
                                          {"startsAt", isoUtc(today() + 3 * kDay + 15 * 3600)},
                                          {"endsAt", isoUtc(today() + 3 * kDay + 17 * 3600)},
                                          {"allDay", false}};
    std::map<std::string, time_t> allDay;  // item -> its UTC day
    for (int i = 0; i < 3; ++i) {
        const std::string id = "day-" + std::to_string(i);
        // Midnight UTC on three successive days, 5 to 7 days from now.
        allDay[id] = today() + (5 + i) * kDay;
        service.creates[id] = {{"op", "create"},
                               {"itemId", id},
                               {"logicalKey", service.tripsKey},
                               {"title", "Away " + std::to_string(i)},
                               {"startsAt", isoUtc(allDay[id])},
                               {"endsAt", isoUtc(allDay[id] + kDay)},
                               {"allDay", true}};
    }

    const char* zone = std::getenv("TZ");
    // Copied into a string because the pointer from getenv may no longer be valid once setenv has
    // replaced the variable.
    const std::string home = zone ? zone : "";
    // One zone behind UTC and two ahead of it. Midnight UTC is still the evening before in New
    // York, so a day worked out in local time would come out one too early there.
    for (const char* tz : {"America/New_York", "Europe/Berlin", "Pacific/Auckland"}) {
        SCOPED_TRACE(tz);
        // The helper's child processes inherit the variable, and tzset makes this process follow
        // it too.
        setenv("TZ", tz, 1);
        tzset();
        Json afterFirst;
        for (int run = 0; run < 2; ++run) {
            service.confirmed.clear();  // the service forgets and asks for every item again
            const auto result = tevu::eventkit::run_sync(calendarHelper, service);
            ASSERT_TRUE(result.ok()) << result.error();
            const Json feed = feedOf(service.tripsKey);
            std::map<std::string, int> perItem;
            // The user's own events have no item id and are counted together under the empty
            // string, which the check below does not look at.
            for (const auto& e : feed) perItem[e.value("tevuItemId", "")]++;
            // One event per item, even in the later zones, where the item was made under another
            // local time. For the item with spaces, the id also has to come back from the stored
            // event unchanged.
            for (const auto& [id, op] : service.creates) EXPECT_EQ(perItem[id], 1) << id << " " << feed.dump();
            if (run == 0)
                afterFirst = feed;
            else
                EXPECT_EQ(feed, afterFirst);  // the second run changed nothing
        }
        // Looks at the stored text, not at the snapshot: the dates must be the UTC day and the day
        // after it, with no shift from the zone the helper ran in.
        for (const auto& [id, day] : allDay) {
            const auto made = eds.withURL(trips, "tevu://item/" + id);
            ASSERT_EQ(made.size(), 1u) << id;
            EXPECT_EQ(eds.property(made[0], ICAL_DTSTART_PROPERTY), utcText(day, "%Y%m%d")) << id;
            EXPECT_EQ(eds.property(made[0], ICAL_DTEND_PROPERTY), utcText(day + kDay, "%Y%m%d")) << id;
        }
    }
    setenv("TZ", home.c_str(), 1);
    tzset();

    // The moved occurrence was renamed once, where it is now; the rest of the series is as it was.
    ASSERT_EQ(service.externalAcks.size(), 1u) << Json(service.externalAcks).dump();
    EXPECT_EQ(service.externalAcks[0]["status"], "applied");
    std::vector<std::string> seen;
    for (const auto& o : eds.occurrences(series, first - kDay, first + 40 * kDay))
        seen.push_back(isoUtc(o.first) + " " + o.second);
    // The moved occurrence starts on day 8 and so still comes second. Nothing may remain at its
    // original place on day 7, and the other four keep their title and time.
    EXPECT_EQ(seen,
              (std::vector<std::string>{isoUtc(first) + " Standup", isoUtc(moved) + " Standup (moved)",
                                        isoUtc(first + 14 * kDay) + " Standup", isoUtc(first + 21 * kDay) + " Standup",
                                        isoUtc(first + 28 * kDay) + " Standup"}));
    // The calendar that cannot be read was never reported empty, and nothing in it counted as done.
    for (const auto& request : service.requests) {
        for (const auto& feed : request["feeds"]) {
            if (feed["feedId"] == "archive") {
                // Calling the feed authoritatively empty would tell the service that the
                // calendar's events are gone.
                EXPECT_EQ(feed["authoritativeEmpty"], false) << feed.dump();
            }
        }
        // The only delete ever asked for is the one in the unreadable calendar, so no request may
        // report a delete as done.
        EXPECT_EQ(request.value("appliedDeletes", Json::array()), Json::array()) << request.dump();
        for (const auto& w : request.value("applied", Json::array())) {
            if (w["itemId"] == "archived") {
                EXPECT_EQ(w["status"], "transientError") << w.dump();
            }
        }
    }
}
