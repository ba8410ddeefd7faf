/*
 * Tests that TaskPool runs tasks on its own threads up to a limit, lets them overlap, and outlives
 * a task that throws.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include "lib/runtime.hpp"
#include "platform/diag_log.hpp"

using namespace tevu;
using namespace tevu::app;

TEST(Runtime, RunsEveryTaskOffTheCallingThread) {
    TaskPool pool(4);
    std::atomic<int> done{0};
    std::promise<void> all;
    auto caller = std::this_thread::get_id();
    std::atomic<bool> elsewhere{true};
    for (int i = 0; i < 100; ++i)
        pool.spawn([&] {
            if (std::this_thread::get_id() == caller) elsewhere = false;
            // The increment is atomic, so exactly one task sees 100 and the promise is set once.
            if (++done == 100) all.set_value();
        });
    ASSERT_EQ(all.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(elsewhere);
    // The number given to the constructor is a ceiling: 100 tasks must not raise it.
    EXPECT_LE(pool.threads(), 4u);
}

TEST(Runtime, ABlockedTaskDoesNotStarveTheNext) {
    // The first task waits for the second: they need two threads at once.
    TaskPool pool(8);
    std::promise<void> second_ran;
    auto second = second_ran.get_future().share();
    std::promise<bool> first_saw;
    // The inner wait of 5 seconds is shorter than the outer 10, so starvation shows as false
    // rather than as a timeout.
    pool.spawn([&] { first_saw.set_value(second.wait_for(std::chrono::seconds(5)) == std::future_status::ready); });
    pool.spawn([&] { second_ran.set_value(); });
    auto f = first_saw.get_future();
    ASSERT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(f.get());
}

TEST(Runtime, AThrowingTaskIsReportedAndEndsAlone) {
    ::unsetenv("HOME");  // no log file from this test
    ::unsetenv("XDG_DATA_HOME");
    // With a single thread the tasks take turns, so when the third signals, both failures have
    // already been written to stderr.
    TaskPool pool(1);
    testing::internal::CaptureStderr();
    std::promise<void> after;
    pool.spawn([] { panic("background failure"); });
    pool.spawn([] { throw std::runtime_error("plain exception"); });
    pool.spawn([&] { after.set_value(); });
    ASSERT_EQ(after.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    std::string err = testing::internal::GetCapturedStderr();
    // Searched in pieces, because the source location stands between this text and the message.
    EXPECT_NE(err.find("tevu panic: panicked at "), std::string::npos) << err;
    EXPECT_NE(err.find(":\nbackground failure\n"), std::string::npos) << err;
    EXPECT_NE(err.find("plain exception"), std::string::npos) << err;
}
