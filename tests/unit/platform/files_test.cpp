/*
 * Checks that an atomic replace which cannot finish reports failure, leaves its target and the
 * neighbouring state file as they were, and clears away its temporary file.
 */
#include "platform/files.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "eventkit/state.hpp"
#include "tests/support/temp_home.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace tevu::eventkit;
using tevu::test::TempHome;

namespace {
// Braces alone cannot express an empty array in this JSON library, hence json::array().
const json kAcks = {{"applied", {{{"itemId", "i1"}, {"eventId", "e1"}}}},
                    {"appliedDeletes", {"e9"}},
                    {"appliedExternal", json::array()}};
}  // namespace

TEST(AtomicReplace, FailedWriteKeepsTheOldFile) {
    TempHome home;
    store_pending_acks("a@example.com", kAcks);
    // A folder in the way of the rename: nothing is replaced and no temporary stays.
    const fs::path blocked = home.data() / "blocked";
    // The inner folder also lets the test see that the target's contents survived.
    fs::create_directories(blocked / "inside");
    EXPECT_FALSE(tevu::platform::replace_file_atomically(blocked, "new"));
    EXPECT_TRUE(fs::is_directory(blocked / "inside"));
    EXPECT_EQ(load_pending_acks("a@example.com"), kAcks);
    for (const auto& e : fs::directory_iterator(home.data()))
        EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
}
