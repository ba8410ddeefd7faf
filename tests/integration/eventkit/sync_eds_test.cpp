// Sync runs against the real tevu-calendar over Evolution Data Server, run inside a
// private session (tests/support/session-run).
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>

#include "eventkit/commands.hpp"
#include "eventkit/runner.hpp"
#include "eventkit/state.hpp"
#include "platform/folders.hpp"
#include "tests/integration/eventkit/fake_service.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace tevu::eventkit;
using tevu::test::FakeCalendarService;

namespace {

const std::string kPersonal = "local|On This Computer|Personal";
const std::string kOwner = "a@example.com";

// The session borrowed by the run, answering from the fake service in process.
class InProcessSession : public SyncSession {
public:
    explicit InProcessSession(FakeCalendarService& service) : service_(service) {}
    std::string api_base() override { return "http://127.0.0.1:9"; }
    tevu::Result<std::string> valid_token() override { return std::string("token"); }
    void invalidate() override {}
    std::string owner_email() override { return kOwner; }
    tevu::platform::HttpOutcome send(const tevu::platform::HttpRequest& request) override {
        auto reply = service_.handle(request.method, request.url.substr(api_base().size()), request.body.value_or(""));
        return tevu::platform::HttpResponse{reply.status, reply.body};
    }

private:
    FakeCalendarService& service_;
};

tevu::Result<json> helper(std::string_view word, const json* input) {
    return run_helper(fs::path(TEVU_HELPER_DIR), word, input);
}

// Events of the personal calendar that carry the item's marker.
size_t events_of_item(const std::string& item_id) {
    json input = {{"logicalKeys", {kPersonal}}};
    auto snapshot = helper("snapshot", &input);
    EXPECT_TRUE(snapshot.ok()) << snapshot.error();
    if (!snapshot.ok()) return 0;
    size_t n = 0;
    for (const auto& e : (*snapshot)["feeds"][kPersonal])
        if (e.value("tevuItemId", "") == item_id) ++n;
    return n;
}

class SyncOverEds : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tevu::platform::app_support_dir());
        service.enable(kPersonal, "feed-personal");
        service.add_item("item-1", kPersonal, "Dentist", tevu::test::iso_in_days(1, 10),
                         tevu::test::iso_in_days(1, 11));
        service.add_item("item-2", kPersonal, "Review", tevu::test::iso_in_days(3, 14), tevu::test::iso_in_days(3, 15));
    }
    FakeCalendarService service;
    InProcessSession session{service};
};

}  // namespace

TEST_F(SyncOverEds, TwoRunsInARowCreateNoDuplicates) {
    auto first = run_sync(helper, session);
    ASSERT_TRUE(first.ok()) << first.error();
    EXPECT_EQ(events_of_item("item-1"), 1u);
    EXPECT_EQ(events_of_item("item-2"), 1u);
    // Round 1 created both, round 2 carried their acknowledgements.
    ASSERT_EQ(service.sync_requests.size(), 2u);
    EXPECT_EQ(service.sync_requests[1]["applied"].size(), 2u);
    EXPECT_EQ(service.confirmed.size(), 2u);
    // Round 2 answered without error and applied nothing: nothing is left pending.
    EXPECT_FALSE(load_pending_acks(kOwner));

    // The service forgets what it was told and asks for both again: the helper finds
    // the marked events instead of making new ones.
    service.confirmed.clear();
    auto second = run_sync(helper, session);
    ASSERT_TRUE(second.ok()) << second.error();
    EXPECT_EQ(events_of_item("item-1"), 1u);
    EXPECT_EQ(events_of_item("item-2"), 1u);
    // The snapshot now holds the two events.
    EXPECT_EQ(second->dump(), R"({"synced":2})");
    EXPECT_EQ(eventkit_last_error(), json(nullptr));
    EXPECT_TRUE(eventkit_last_synced().is_number_unsigned());
}

TEST_F(SyncOverEds, FailedSyncRequestKeepsAcknowledgementsForTheNextRun) {
    // Round 1 creates the events; round 2's request, carrying their acknowledgements, fails.
    int requests = 0;
    auto failing = [&](std::string_view word, const json* input) {
        if (word == "snapshot" && ++requests == 2) service.failures_ahead = 1;
        return helper(word, input);
    };
    auto first = run_sync(failing, session);
    ASSERT_FALSE(first.ok());
    EXPECT_EQ(first.error(), R"(sync failed (500 Internal Server Error): {"error":"database unavailable"})");
    EXPECT_EQ(eventkit_last_error(), json(first.error()));
    EXPECT_TRUE(service.confirmed.empty());
    auto stored = load_pending_acks(kOwner);
    ASSERT_TRUE(stored);
    ASSERT_EQ((*stored)["applied"].size(), 2u);

    auto second = run_sync(helper, session);
    ASSERT_TRUE(second.ok()) << second.error();
    // The first request of the next run carried them; nothing was created twice.
    ASSERT_EQ(service.sync_requests.size(), 3u);
    EXPECT_EQ(service.sync_requests[2]["applied"], (*stored)["applied"]);
    EXPECT_EQ(service.confirmed.size(), 2u);
    EXPECT_EQ(events_of_item("item-1"), 1u);
    EXPECT_EQ(events_of_item("item-2"), 1u);
    EXPECT_FALSE(load_pending_acks(kOwner));
    EXPECT_EQ(eventkit_last_error(), json(nullptr));
}
