/*
 * Loads real system libraries at run time and calls them through tables of typed function
 * pointers. A fill function resolves each name into its slot, and the first failure becomes the
 * error of the whole load. The later tests start several threads at once and require all of them
 * to get the same table. They need libcurl, libsodium and libarchive on the machine.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/archive_library.hpp"
#include "platform/curl_library.hpp"
#include "platform/shared_library.hpp"
#include "platform/sodium_library.hpp"

using namespace tevu;
using namespace tevu::platform;

namespace {

// Slot types are taken from the real declarations, so calls through the table are checked by the
// compiler. The leading :: is needed because the members share the functions' names.
struct Libc {
    decltype(&::strlen) strlen = nullptr;
    decltype(&::snprintf) snprintf = nullptr;
    decltype(&::strlen) absent = nullptr;
};

}  // namespace

TEST(SharedLibrary, ResolvesFunctionsWithTheirDeclaredTypes) {
    auto libc = load_table<Libc>("libc.so.6", [](const SharedLibrary& library, Libc& table) {
        // Returns at the first name that fails, so the error names that function and the table is
        // not handed out half filled.
        if (Status s = library.resolve("strlen", table.strlen); !s) return s;
        return library.resolve("snprintf", table.snprintf);
    });
    ASSERT_TRUE(libc) << libc.error();
    EXPECT_EQ(libc->strlen("tevu"), 4u);
    // A variadic function keeps its prototype through the table.
    char text[16];
    libc->snprintf(text, sizeof text, "%d-%s", 42, "x");
    EXPECT_STREQ(text, "42-x");
}

TEST(SharedLibrary, WhatCannotBeLoadedIsAnErrorNamingTheLibrary) {
    struct Case {
        const char* soname;
        const char* function;
        std::string error;
    } cases[] = {
        {"libtevu-absent.so.0", "strlen", "cannot load libtevu-absent.so.0 ("},
        {"libc.so.6", "tevu_absent_function", "cannot load libc.so.6: it has no function tevu_absent_function"},
    };
    for (const auto& c : cases) {
        auto libc = load_table<Libc>(c.soname, [&](const SharedLibrary& library, Libc& table) {
            return library.resolve(c.function, table.absent);
        });
        ASSERT_FALSE(libc) << c.soname;
        // Only the start is compared, because the text after the bracket in the first case is the
        // system's own reason.
        EXPECT_EQ(libc.error().substr(0, c.error.size()), c.error) << libc.error();
    }
}

namespace {

// At namespace scope because counted_fill is passed as a template argument and can capture
// nothing. Atomic, so the count stays right even if several threads did fill at once.
std::atomic<int> counted_fills{0};

Status counted_fill(const SharedLibrary& library, Libc& table) {
    ++counted_fills;
    // Long enough that the other threads arrive while the first is still filling.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return library.resolve("strlen", table.strlen);
}

}  // namespace

TEST(SharedLibrary, LoadOnceFillsTheTableOnceForEveryThread) {
    constexpr int kThreads = 8;
    std::vector<const Libc*> tables(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            auto libc = load_once<Libc, counted_fill>("libc.so.6");
            // Each thread writes only its own slot, so no lock is needed. A failed load is stored
            // as null and reported later by the main thread.
            tables[i] = libc ? *libc : nullptr;
        });
    // Joining makes the threads' writes visible before the slots are read.
    for (auto& t : threads) t.join();
    EXPECT_EQ(counted_fills.load(), 1);
    for (int i = 0; i < kThreads; ++i) {
        ASSERT_NE(tables[i], nullptr);
        // Equal addresses show one shared table, not equal copies.
        EXPECT_EQ(tables[i], tables[0]);
        EXPECT_EQ(tables[i]->strlen("once"), 4u);
    }
}

TEST(SharedLibrary, EachLibraryIsOpenedOnceWhicheverThreadsAskFirst) {
    constexpr int kThreads = 8;
    std::vector<const Curl*> curls(kThreads);
    std::vector<const Sodium*> sodiums(kThreads);
    std::vector<const Archive*> archives(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            // Each thread asks for all three, so the first calls to each library can overlap.
            auto curl = curl_library();
            auto sodium = sodium_library();
            auto archive = archive_library();
            curls[i] = curl ? *curl : nullptr;
            sodiums[i] = sodium ? *sodium : nullptr;
            archives[i] = archive ? *archive : nullptr;
        });
    for (auto& t : threads) t.join();
    for (int i = 0; i < kThreads; ++i) {
        // Null here means the load failed in that thread, for instance because the library is not
        // installed.
        ASSERT_NE(curls[i], nullptr);
        EXPECT_EQ(curls[i], curls[0]);
        ASSERT_NE(sodiums[i], nullptr);
        EXPECT_EQ(sodiums[i], sodiums[0]);
        ASSERT_NE(archives[i], nullptr);
        EXPECT_EQ(archives[i], archives[0]);
    }
    // Initialised before the table was handed out: sodium_init says so when called again.
    EXPECT_EQ(sodiums[0]->sodium_init(), 1);
}
