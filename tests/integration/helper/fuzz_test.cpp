/*
 * Feeds pseudo-random input to snapshot and apply and checks that each run still exits with 0 and
 * prints one JSON object without an error key. One generator with a fixed seed supplies the whole
 * sequence, so adding or removing a draw changes the inputs that follow it.
 */
#include <random>

#include "tests/integration/helper/eds_fixture.hpp"

using namespace tevu::helper::test;

namespace {

// Random bytes, or pieces of the helper's own vocabulary strung together.
std::string randomInput(std::mt19937& rng) {
    static const char* pieces[] = {"{",
                                   "}",
                                   "[",
                                   "]",
                                   ",",
                                   ":",
                                   "\"pending\"",
                                   "\"logicalKeys\"",
                                   "\"op\"",
                                   "\"create\"",
                                   "\"updateExternal\"",
                                   "\"deleteExternal\"",
                                   "\"delete\"",
                                   "\"eventkitEventId\"",
                                   "\"occurrenceStart\"",
                                   "\"2026-03-10T09:00:00Z\"",
                                   "\"startsAt\"",
                                   "\"recurrenceRule\"",
                                   "\"FREQ=DAILY;COUNT=2\"",
                                   "true",
                                   "null",
                                   "-1e999",
                                   "\"\\ud800\"",
                                   "\"local|On This Computer|Personal\"",
                                   "\"logicalKey\""};
    std::string s;
    // Counts bytes or whole pieces, depending on the mode drawn next; 0 gives empty input.
    const int length = std::uniform_int_distribution<int>(0, 60)(rng);
    // About one input in three is raw bytes.
    const bool bytes = rng() % 3 == 0;
    for (int i = 0; i < length; ++i) {
        if (bytes)
            s.push_back(static_cast<char>(rng() & 0xff));
        else
            s += pieces[rng() % (sizeof pieces / sizeof *pieces)];
    }
    return s;
}

}  // namespace

TEST(HelperEdsFuzz, AnyInputGivesOneJsonLineAndExitZero) {
    Eds::get();
    std::mt19937 rng(20260310);
    for (int i = 0; i < 60; ++i) {
        const std::string input = randomInput(rng);
        // Even rounds run snapshot and odd ones apply, 30 of each.
        const std::string word = i % 2 ? "apply" : "snapshot";
        const ChildResult r = helper(word, input);
        // Raw bytes are often not valid UTF-8, on which a default dump would throw; replace keeps
        // the failure message printable.
        EXPECT_EQ(r.exit, 0) << word << " " << Json(input).dump(-1, ' ', false, Json::error_handler_t::replace);
        const Json answer = answerOf(r);
        EXPECT_TRUE(answer.is_object());
        // An error key is for cases such as an unknown command word; unusable input must not
        // produce one.
        EXPECT_FALSE(answer.contains("error"));
    }
}
