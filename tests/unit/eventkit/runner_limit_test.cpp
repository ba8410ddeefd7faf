// A helper that never ends is killed after the time limit, so sync runs, which wait for
// each other, are not held up for good by one stuck helper.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "eventkit/commands.hpp"
#include "eventkit/runner.hpp"
#include "tests/support/temp_home.hpp"
#include "tests/unit/eventkit/fake_sync.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using tevu::eventkit::HelperCall;
using tevu::eventkit::run_helper;
using tevu::test::FakeSession;
using tevu::test::TempDir;
using tevu::test::TempHome;

namespace {

// Not the pages' reinstall texts ("helper-missing", "helper-failed"): a stuck helper is
// retried by the next run.
const std::string kKilled = "the calendar helper took too long and was stopped";

// Resources folders that hold one fake helper each; kept for the whole program, since a
// run the test gave up on may still use its folder.
fs::path resourcesWith(const std::string& fake) {
    static std::vector<std::unique_ptr<TempDir>> kept;
    kept.push_back(std::make_unique<TempDir>());
    fs::copy_file(fs::path(TEVU_FAKES_DIR) / ("helper-" + fake), kept.back()->path() / "tevu-calendar");
    return kept.back()->path();
}

HelperCall limitedHelper(fs::path resources) {
    return [resources](std::string_view word, const json* input) { return run_helper(resources, word, input, 300ms); };
}

// Runs `work` on a thread of its own; none when it has not answered within the deadline
// (the thread is then left behind, with everything it uses owned by it).
std::optional<tevu::Result<json>> within(std::chrono::seconds deadline, std::function<tevu::Result<json>()> work) {
    auto answer = std::make_shared<std::promise<tevu::Result<json>>>();
    auto future = answer->get_future();
    std::thread([answer, work = std::move(work)] { answer->set_value(work()); }).detach();
    if (future.wait_for(deadline) != std::future_status::ready) return std::nullopt;
    return future.get();
}

}  // namespace

TEST(HelperTimeLimit, AHelperThatNeverEndsIsKilled) {
    const fs::path resources = resourcesWith("never-ends");
    // Without input it waits in the read; with more input than a pipe holds, in the write.
    for (const std::optional<json>& input :
         {std::optional<json>(), std::optional<json>(json{{"pending", std::string(1 << 20, 'x')}})}) {
        SCOPED_TRACE(input ? "with input" : "without input");
        const auto r =
            within(30s, [resources, input] { return limitedHelper(resources)("apply", input ? &*input : nullptr); });
        ASSERT_TRUE(r) << "the helper run did not end";
        ASSERT_FALSE(r->ok());
        EXPECT_EQ(r->error(), kKilled);
        EXPECT_EQ(r->error().find("helper-"), std::string::npos);
    }
}

TEST(HelperTimeLimit, ASyncRunsAfterOneWhoseHelperNeverEnded) {
    TempHome home;
    auto stuckSession = std::make_shared<FakeSession>();
    auto started = std::make_shared<std::atomic<bool>>(false);
    const HelperCall stuck = [helper = limitedHelper(resourcesWith("never-ends")), started](std::string_view word,
                                                                                            const json* input) {
        *started = true;
        return helper(word, input);
    };
    auto first = within(30s, [stuck, stuckSession] { return tevu::eventkit::run_sync(stuck, *stuckSession); });
    ASSERT_TRUE(first) << "the first run did not end";
    ASSERT_TRUE(*started);
    ASSERT_FALSE(first->ok());
    EXPECT_EQ(first->error(), kKilled);

    auto session = std::make_shared<FakeSession>();
    session->reply_json({{"enabled", json::array()}});
    const auto second = within(30s, [helper = limitedHelper(resourcesWith("granted")), session] {
        return tevu::eventkit::run_sync(helper, *session);
    });
    ASSERT_TRUE(second) << "the second run did not end";
    ASSERT_TRUE(second->ok()) << second->error();
    EXPECT_EQ(**second, json({{"synced", 0}}));
}
