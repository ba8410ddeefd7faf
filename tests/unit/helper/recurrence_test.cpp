/*
 * These tests pin down how recurrence text becomes a RecurrenceRule, and when it is refused as a
 * whole instead of being read in part. The main table drives ekRecurrence over full rules, while
 * the two smaller tests cover the end dates and integers that such rules contain. An empty
 * optional stands for refused text throughout.
 */
#include <gtest/gtest.h>

#include "helper/recurrence.hpp"
#include "helper/text.hpp"
#include "tests/unit/helper/support.hpp"

using namespace tevu::helper;
using namespace tevu::helper::test;

namespace {

using W = Weekday;
using F = Frequency;

// Builds an expected value with no weekdays, count or end unless given, so a table row names only
// what its text should set.
RecurrenceRule rule(F f, long long interval, std::vector<W> days = {}, std::optional<long long> count = std::nullopt,
                    std::optional<Instant> until = std::nullopt) {
    return RecurrenceRule{f, interval, std::move(days), count, until};
}

}  // namespace

TEST(HelperRecurrence, RuleTable) {
    struct Case {
        const char* text;
        // Rules that can't be expressed, such as BYDAY=1MO or BYMONTHDAY=15, give nullopt, while
        // an unusable INTERVAL falls back to 1. COUNT wins over UNTIL when it is readable; with
        // COUNT=X the UNTIL date is used. A repeated FREQ takes the last one, and repeated
        // weekdays are kept as they stand.
        std::optional<RecurrenceRule> expected;
    } cases[] = {
        {"FREQ=WEEKLY;BYDAY=MO,WE,FR", rule(F::weekly, 1, {W::monday, W::wednesday, W::friday})},
        {"rrule:freq=daily;interval=2;count=5", rule(F::daily, 2, {}, 5)},
        {"RRULE:FREQ=MONTHLY", rule(F::monthly, 1)},
        {"FREQ=YEARLY;BYMONTH=3", rule(F::yearly, 1)},
        {"FREQ=MONTHLY;BYDAY=1MO", std::nullopt},
        {"FREQ=MONTHLY;BYMONTHDAY=15", std::nullopt},
        {"FREQ=MONTHLY;BYDAY=MO;BYSETPOS=1", std::nullopt},
        {"FREQ=WEEKLY;BYDAY=MO,TUE", std::nullopt},
        {"FREQ=WEEKLY;BYDAY=-1FR", std::nullopt},
        {"FREQ=WEEKLY;BYDAY=XX", rule(F::weekly, 1)},
        {"FREQ=WEEKLY;BYDAY=MO,,MO", rule(F::weekly, 1, {W::monday, W::monday})},
        {"FREQ=HOURLY", std::nullopt},
        {"INTERVAL=2", std::nullopt},
        {"", std::nullopt},
        {"FREQ=", std::nullopt},
        {"FREQ=DAILY;INTERVAL=0", rule(F::daily, 1)},
        {"FREQ=DAILY;INTERVAL=-3", rule(F::daily, 1)},
        {"FREQ=DAILY;INTERVAL=ABC", rule(F::daily, 1)},
        {"FREQ=DAILY;INTERVAL=+4", rule(F::daily, 4)},
        {"FREQ=DAILY;INTERVAL=99999999999999999999", rule(F::daily, 1)},
        {"FREQ=DAILY; INTERVAL=2", rule(F::daily, 1)},
        {"FREQ=DAILY;COUNT=3;UNTIL=20261231T000000Z", rule(F::daily, 1, {}, 3)},
        {"FREQ=DAILY;COUNT=X;UNTIL=20261231", rule(F::daily, 1, {}, std::nullopt, at("2026-12-31T00:00:00Z"))},
        {"FREQ=DAILY;UNTIL=20261231T153000Z", rule(F::daily, 1, {}, std::nullopt, at("2026-12-31T15:30:00Z"))},
        {"freq=daily;until=20261231t153000z", rule(F::daily, 1, {}, std::nullopt, at("2026-12-31T15:30:00Z"))},
        {"FREQ=DAILY;UNTIL=SOON", rule(F::daily, 1)},
        {"FREQ=DAILY;UNTIL=20261331", rule(F::daily, 1)},
        {"FREQ=DAILY;FREQ=WEEKLY", rule(F::weekly, 1)},
        // A count below one is no series at all; a huge one is read as it stands (apply refuses it).
        {"FREQ=DAILY;COUNT=0", std::nullopt},
        {"FREQ=DAILY;COUNT=-5;UNTIL=20261231", std::nullopt},
        {"FREQ=DAILY;COUNT=999999999999999", rule(F::daily, 1, {}, 999999999999999)},
        {"FREQ=DAILY;COUNT=10000", rule(F::daily, 1, {}, 10000)},
        {"DTSTART:20260101T090000Z\nRRULE:FREQ=DAILY", std::nullopt},
    };
    // Comparing whole optionals checks refusal and each field of the rule at once; the text is
    // printed to identify a failing row.
    for (const auto& c : cases) EXPECT_EQ(ekRecurrence(c.text), c.expected) << c.text;
}

TEST(HelperRecurrence, UntilValues) {
    // A date without a time means midnight UTC at the start of that day.
    EXPECT_EQ(parseRRuleUntil("20261231"), at("2026-12-31T00:00:00Z"));
    EXPECT_EQ(parseRRuleUntil("20261231T235959Z"), at("2026-12-31T23:59:59Z"));
    // A time needs its closing Z; without it the value is refused and not taken as local time.
    EXPECT_FALSE(parseRRuleUntil("20261231T235959"));
    EXPECT_FALSE(parseRRuleUntil("2026-12-31"));
    // The digits have the right shape, but February has no 30th day.
    EXPECT_FALSE(parseRRuleUntil("20260230"));
    EXPECT_FALSE(parseRRuleUntil(""));
}

TEST(HelperRecurrence, Integers) {
    EXPECT_EQ(readInteger("42"), 42);
    EXPECT_EQ(readInteger("+42"), 42);
    EXPECT_EQ(readInteger("-42"), -42);
    // The largest signed 64-bit value is accepted; one more must be refused and must not wrap
    // round to a negative number.
    EXPECT_EQ(readInteger("9223372036854775807"), 9223372036854775807LL);
    EXPECT_FALSE(readInteger("9223372036854775808"));
    // One leading sign is allowed, and the whole text must be digits after it, so spaces,
    // fractions and a lone sign all fail.
    EXPECT_FALSE(readInteger("+-1"));
    EXPECT_FALSE(readInteger(" 1"));
    EXPECT_FALSE(readInteger("1.5"));
    EXPECT_FALSE(readInteger(""));
    EXPECT_FALSE(readInteger("-"));
}
