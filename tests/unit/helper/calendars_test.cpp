/*
 * Pins how calendars are keyed, listed, coloured and picked for writing, and how an item id is
 * carried in an event's URL and read back. The logical key ties the calendar parts together:
 * listing keeps one calendar per key, and the search for a writable calendar judges only the one
 * kept.
 */
#include <gtest/gtest.h>

#include "helper/calendars.hpp"
#include "tests/unit/helper/support.hpp"

using namespace tevu::helper;
using namespace tevu::helper::test;

TEST(HelperCalendars, LogicalKeys) {
    // The key joins source kind, source title and calendar title with bars, unescaped, so X|Y and
    // A|B give other|X|Y|A|B, which cannot be split back with certainty. A calendar with no source
    // becomes other with an empty middle part.
    struct Case {
        Calendar calendar;
        const char* key;
    } cases[] = {
        {calendar("a", "Work", SourceKind::caldav, "iCloud"), "caldav|iCloud|Work"},
        {calendar("a", "Work", SourceKind::exchange, "Office"), "exchange|Office|Work"},
        {calendar("a", "Holidays", SourceKind::subscribed, "On The Web"), "subscribed|On The Web|Holidays"},
        {calendar("a", "Birthdays", SourceKind::birthdays, "Contacts"), "birthdays|Contacts|Birthdays"},
        {calendar("a", "A|B", SourceKind::other, "X|Y"), "other|X|Y|A|B"},
        {Calendar{"a", "Loose", std::nullopt, true, std::nullopt, std::nullopt}, "other||Loose"},
    };
    for (const auto& c : cases) EXPECT_EQ(logicalKey(c.calendar), c.key);
}

TEST(HelperCalendars, DuplicateKeysKeepTheSmallestIdentifier) {
    MemoryStore store;
    // The larger id is added first, so keeping id-a shows that the smallest id wins, not the first
    // seen. id-c shares both titles but differs in source kind, so it is no duplicate.
    store.addCalendar(calendar("id-b", "Work", SourceKind::caldav, "Acc"));
    store.addCalendar(calendar("id-a", "Work", SourceKind::caldav, "Acc"));
    store.addCalendar(calendar("id-c", "Work", SourceKind::exchange, "Acc"));
    const Outcome o = runCommand(store, "calendars");
    const Json list = o.answer()["calendars"];
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["id"], "id-a");
    EXPECT_EQ(list[0]["logicalKey"], "caldav|Acc|Work");
    EXPECT_EQ(list[1]["id"], "id-c");
    EXPECT_EQ(list[1]["logicalKey"], "exchange|Acc|Work");
    EXPECT_EQ(o.err, "tevu-calendar: skipping calendar with a duplicate identity: Work\n");
}

TEST(HelperCalendars, EntryMembers) {
    MemoryStore store;
    Calendar orange = calendar("c1", "Orange");
    orange.colour = std::vector<double>{1.0, 0.5, 0.0};
    Calendar grey = calendar("c2", "Grey", SourceKind::local, "On This Computer", false);
    grey.colour = std::vector<double>{0.5, 1.0};
    store.addCalendar(orange);
    store.addCalendar(grey);
    store.addCalendar(Calendar{"c3", "Loose", std::nullopt, true, std::nullopt, std::nullopt});
    const Json list = runCommand(store, "calendars").answer()["calendars"];
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0], Json({{"id", "c1"},
                             {"logicalKey", "local|On This Computer|Orange"},
                             {"title", "Orange"},
                             {"sourceTitle", "On This Computer"},
                             {"writable", true},
                             {"colorHex", "#FF8000"}}));
    EXPECT_FALSE(list[1].contains("colorHex"));
    EXPECT_EQ(list[1]["writable"], false);
    EXPECT_EQ(list[2]["sourceTitle"], "Calendar");
    EXPECT_EQ(list[2]["logicalKey"], "other||Loose");
}

TEST(HelperCalendars, ColourTexts) {
    using V = std::vector<double>;
    // Each component is scaled to 255 and rounded: 0.5 gives 127.5, hence 80. A fourth is ignored,
    // and fewer than three give no colour. Nothing is clamped, so 2.0 becomes 510, written 1FE.
    struct Case {
        std::optional<V> components;
        std::optional<std::string> hex;
    } cases[] = {
        {V{1.0, 0.5, 0.0}, "#FF8000"}, {V{0.0, 0.0, 0.0, 1.0}, "#000000"}, {V{1.0, 1.0, 1.0}, "#FFFFFF"},
        {V{0.2, 0.4, 0.6}, "#336699"}, {V{2.0, 0.0, 0.0}, "#1FE0000"},     {V{0.5, 1.0}, std::nullopt},
        {V{}, std::nullopt},           {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(hex(c.components), c.hex);
}

TEST(HelperCalendars, FirstWritableCalendar) {
    MemoryStore store;
    store.addCalendar(calendar("b", "Work", SourceKind::caldav, "Acc", true));
    // Id a sorts before b, so this read-only calendar is the one kept for the shared key.
    store.addCalendar(calendar("a", "Work", SourceKind::caldav, "Acc", false));
    store.addCalendar(calendar("c", "Home", SourceKind::local, "On This Computer", true));
    std::ostringstream out, err;
    Streams io{[] { return std::string(); }, out, err};
    // The kept calendar for the key is read-only: none, although its duplicate is writable.
    EXPECT_FALSE(firstWritableCalendar(store, "caldav|Acc|Work", io));
    EXPECT_FALSE(firstWritableCalendar(store, "local|Nowhere|Work", io));
    ASSERT_TRUE(firstWritableCalendar(store, "local|On This Computer|Home", io));
    EXPECT_EQ(firstWritableCalendar(store, "local|On This Computer|Home", io)->id, "c");
}

TEST(HelperCalendars, MarkerURLs) {
    EXPECT_EQ(markerURL("abc-123"), "tevu://item/abc-123");
    EXPECT_EQ(markerURL(""), "tevu://item/");
    // Every identifier is escaped so that it makes a URL and reads back unchanged.
    const std::pair<std::string, std::string> escaped[] = {
        {"has space", "tevu://item/has%20space"},
        {"a<b>", "tevu://item/a%3Cb%3E"},
        {"100%", "tevu://item/100%25"},
        {"caf\xc3\xa9", "tevu://item/caf%C3%A9"},
        {"a%20b", "tevu://item/a%2520b"},
        {"[x]#1", "tevu://item/%5Bx%5D%231"},
        {std::string("n\0ul", 4), "tevu://item/n%00ul"},
        {"a/b:c?d=e&f", "tevu://item/a/b:c?d=e&f"},
    };
    for (const auto& [id, url] : escaped) {
        EXPECT_EQ(markerURL(id), url);
        EXPECT_EQ(markerItemId(url), id);
    }
    // Markers written before escaping: ids they held as plain text stay found and readable.
    EXPECT_EQ(legacyMarkerURL("old#1"), "tevu://item/old#1");
    // A space cannot stand unescaped in a URL, so there is no older marker to look for.
    EXPECT_FALSE(legacyMarkerURL("has space"));
    EXPECT_EQ(markerItemId(std::string("tevu://item/old#1")), "old#1");
    // A percent sign without two hex digits after it is no escape, so the text is taken as it
    // stands.
    EXPECT_EQ(markerItemId(std::string("tevu://item/100%")), "100%");

    EXPECT_EQ(markerItemId(std::string("tevu://item/abc-123")), "abc-123");
    EXPECT_EQ(markerItemId(std::string("tevu://item/a%20b")), "a b");
    // markerURL builds this text for an empty id, but read back it names no item. The scheme in
    // the next case must match in letter case as well.
    EXPECT_FALSE(markerItemId(std::string("tevu://item/")));
    EXPECT_FALSE(markerItemId(std::string("TEVU://item/abc")));
    EXPECT_FALSE(markerItemId(std::string("https://example.com/")));
    EXPECT_FALSE(markerItemId(std::nullopt));
}
