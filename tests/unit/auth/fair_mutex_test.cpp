/*
 * Runs real threads against one FairMutex to check that it hands its value over in the order of
 * asking and to one holder at a time. The order test builds a known queue behind a held guard
 * before letting go.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "auth/fair_mutex.hpp"

using namespace tevu::auth;

namespace {

// Polls with a deadline; the mutex has no notification of its own for queueing.
bool eventually(const std::function<bool()>& condition) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::yield();
    }
    return true;
}

}  // namespace

TEST(FairMutex, WaitersGetTheValueInTheOrderTheyAsked) {
    FairMutex<std::vector<int>> order;
    // The guard sits in a unique_ptr so that it can be released by hand, before the scope ends,
    // once all six waiters are queued.
    auto held = std::make_unique<FairMutex<std::vector<int>>::Guard>(order.lock());
    std::vector<std::thread> waiters;
    for (int i = 0; i < 6; ++i) {
        waiters.emplace_back([&order, i] { order.lock()->push_back(i); });
        // Queue each waiter before the next one starts.
        ASSERT_TRUE(eventually([&] { return order.queued() == static_cast<uint64_t>(i) + 2; }));
    }
    held.reset();
    for (auto& t : waiters) t.join();
    EXPECT_EQ(*order.lock(), (std::vector<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(order.queued(), 0u);
}

// Read and write are separate steps, so two threads inside at once would lose an increment and end
// below 8 * 2000 = 16000.
TEST(FairMutex, GuardGivesExclusiveAccess) {
    FairMutex<long> counter;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                auto g = counter.lock();
                long v = *g;
                *g = v + 1;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(*counter.lock(), 16000);
}
