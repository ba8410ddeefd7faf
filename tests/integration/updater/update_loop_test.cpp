/*
 * Runs the update loop in the test's own process against a loopback release server, with hooks
 * that record what the loop does instead of waiting or touching a shell. A test arranges the
 * server and the fixture's fields, calls run(), then compares the recorded sleeps, stores and
 * updaters with the server's hit counts. A loop that finds nothing to install has no end of its
 * own, so the sleep hook throws StopLoop and run() turns that into false.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <mutex>

#include "tests/fakes/release_fixture.hpp"
#include "updater/update_loop.hpp"

namespace fs = std::filesystem;
using namespace tevu;
using namespace tevu::updater;

namespace {

// Thrown by the test's sleep to end a loop that would otherwise run for good.
struct StopLoop {};

class UpdateLoop : public fakes::ReleaseFixture {
protected:
    // UpdateReady as the shell keeps it.
    std::mutex ready_mutex;
    std::optional<std::string> ready;
    int stores = 0;
    std::vector<std::chrono::seconds> sleeps;
    std::function<void()> on_sleep;  // runs in each sleep, before the limit is checked
    // With 3, a loop that installs nothing makes three passes: each is followed by a sleep, and
    // the third sleep throws before a fourth can begin.
    size_t max_sleeps = 3;
    int obtained = 0;
    std::vector<std::string> endpoints;
    std::string pubkey;

    void SetUp() override {
        ReleaseFixture::SetUp();
        // The dead endpoint comes first, so even a good pass has to get over one failure before it
        // reaches the server.
        endpoints = {fakes::dead_url("/desktop/latest.json"), server.url("/desktop/latest.json")};
        pubkey = key->public_key_b64();
    }

    // The hooks hold only `this`, so a test may change endpoints, pubkey or the served release
    // between passes and the next pass sees it.
    LoopHooks hooks() {
        LoopHooks h;
        h.installed_version = [this] {
            std::lock_guard lock(ready_mutex);
            return ready;
        };
        h.set_installed_version = [this](const std::string& v) {
            std::lock_guard lock(ready_mutex);
            ready = v;
            ++stores;
        };
        h.obtain_updater = [this]() -> Result<Updater> {
            // Counted before creation, so a pass whose updater cannot be made still counts.
            ++obtained;
            return Updater::create({endpoints, pubkey, "0.3.7", app}, fakes::test_fetcher());
        };
        h.sleep = [this](std::chrono::seconds d) {
            // Recorded before on_sleep runs, so inside on_sleep sleeps.size() is the number of the
            // current sleep, starting at 1.
            sleeps.push_back(d);
            if (on_sleep) on_sleep();
            if (sleeps.size() >= max_sleeps) throw StopLoop{};
        };
        return h;
    }
    // Runs the loop; true when it ended by itself, false when the sleep limit stopped it.
    bool run() {
        try {
            run_update_loop(hooks());
            return true;
        } catch (const StopLoop&) {
            return false;
        }
    }
};

TEST_F(UpdateLoop, NoReleaseMeansOneCheckPerEightHours) {
    server.serve("/desktop/latest.json", 204, "");
    EXPECT_FALSE(run());
    EXPECT_EQ(server.hits("/desktop/latest.json"), 3);
    EXPECT_EQ(sleeps, std::vector<std::chrono::seconds>(3, std::chrono::seconds(28800)));
    EXPECT_FALSE(ready);
}

TEST_F(UpdateLoop, InstallsAtOnceThenSleepsOnceMoreAndEnds) {
    publish("0.3.8");
    EXPECT_TRUE(run());
    EXPECT_EQ(ready, "0.3.8");
    EXPECT_EQ(stores, 1);
    // One sleep is below max_sleeps, so StopLoop was not thrown and run() was true because the
    // loop returned.
    EXPECT_EQ(sleeps.size(), 1u) << "one sleep after the install, then the loop ends";
    EXPECT_EQ(server.hits("/desktop/latest.json"), 1) << "no check after the install";
    EXPECT_EQ(server.hits("/bundle.tar.gz"), 1);
    EXPECT_EQ(fakes::read_file(app / "version"), "0.3.8");
}

TEST_F(UpdateLoop, AReleasePublishedLaterIsInstalledOnTheNextPass) {
    server.serve("/desktop/latest.json", 204, "");
    on_sleep = [this] {
        // Publishes during the first sleep, between passes one and two: the first check gets 204,
        // the second finds 0.3.8, hence two manifest hits below.
        if (sleeps.size() == 1) publish("0.3.8");
    };
    EXPECT_TRUE(run());
    EXPECT_EQ(ready, "0.3.8");
    EXPECT_EQ(server.hits("/desktop/latest.json"), 2);
    EXPECT_EQ(sleeps.size(), 2u);
}

TEST_F(UpdateLoop, FailuresAreSilentAndRetriedOnlyOnTheNextPass) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        int bundle_downloads;  // over three passes
    } cases[] = {
        {"every endpoint down",
         [this] {
             endpoints = {fakes::dead_url("/a"), fakes::dead_url("/b")};
         },
         0},
        {"updater cannot be obtained", [this] { pubkey = "not a key"; }, 0},
        {"signature does not verify",
         [this] {
             publish("0.3.8");
             std::string tampered = bundle;
             // One flipped bit keeps the length but breaks the signature, which shows only once
             // the bundle is fetched, so all three passes download it.
             tampered[tampered.size() / 3] ^= 1;
             server.serve("/bundle.tar.gz", 200, tampered);
         },
         3},
        {"bundle missing",
         [this] {
             publish("0.3.8");
             server.serve("/bundle.tar.gz", 404, "");
         },
         3},
        {"signed version not the announced one", [this] { publish("0.3.8", "0.3.6"); }, 0},
    };
    for (auto& c : cases) {
        endpoints = {fakes::dead_url("/desktop/latest.json"), server.url("/desktop/latest.json")};
        pubkey = key->public_key_b64();
        sleeps.clear();
        obtained = 0;
        c.arrange();
        // The server's hits add up over the cases, so each case is judged by the difference from
        // here.
        int downloads = server.hits("/bundle.tar.gz");
        EXPECT_FALSE(run()) << c.name << ": the loop goes on";
        EXPECT_EQ(obtained, 3) << c.name;
        EXPECT_EQ(sleeps, std::vector<std::chrono::seconds>(3, std::chrono::seconds(28800))) << c.name;
        EXPECT_EQ(server.hits("/bundle.tar.gz") - downloads, c.bundle_downloads) << c.name;
        EXPECT_FALSE(ready) << c.name;
        EXPECT_EQ(stores, 0) << c.name;
        EXPECT_EQ(fakes::read_file(app / "version"), "0.3.7") << c.name;
    }
}

TEST_F(UpdateLoop, EndsAtOnceWhenAnUpdateIsAlreadyInstalled) {
    publish("0.3.8");
    ready = "0.3.8";
    EXPECT_TRUE(run());
    EXPECT_EQ(obtained, 0);
    EXPECT_TRUE(sleeps.empty());
    EXPECT_EQ(server.hits("/desktop/latest.json"), 0);
}

}  // namespace
