/*
 * Checks what the calendars command lists: it adds calendars to the live server, runs the helper
 * and looks entries up by calendar id. Looking up by id matters because the server is shared and
 * lists calendars from elsewhere too, its own birthdays calendar among them.
 */
#include "tests/integration/helper/eds_fixture.hpp"

using namespace tevu::helper::test;

namespace {

Json listed(const ChildResult& r) {
    EXPECT_EQ(r.exit, 0);
    return answerOf(r)["calendars"];
}

// Returns a pointer into the list, or null when the id is not there, so the list must be kept in a
// variable for as long as the entry is used.
const Json* entry(const Json& list, const std::string& id) {
    for (const auto& e : list)
        if (e["id"] == id) return &e;
    return nullptr;
}

}  // namespace

TEST(HelperEdsCalendars, EntriesWithKeysAndColours) {
    Eds& eds = Eds::get();
    const std::string orange = eds.addCalendar("Projects", "#ff8000");
    // A title may itself hold the separator. It goes into the key unescaped, so the key cannot be
    // split at its last bar.
    const std::string piped = eds.addCalendar("Home | Garden");
    const Json list = listed(helper("calendars"));
    const Json* o = entry(list, orange);
    ASSERT_TRUE(o);
    // The whole entry is compared, so an added member fails here. The colour goes in as #ff8000
    // and comes out in upper case.
    EXPECT_EQ(*o, Json({{"id", orange},
                        {"logicalKey", "local|On This Computer|Projects"},
                        {"title", "Projects"},
                        {"sourceTitle", "On This Computer"},
                        {"writable", true},
                        {"colorHex", "#FF8000"}}));
    const Json* p = entry(list, piped);
    ASSERT_TRUE(p);
    EXPECT_EQ((*p)["logicalKey"], "local|On This Computer|Home | Garden");
    // The server's own birthdays calendar: its key begins with the kind, and it is read-only.
    const Json* birthdays = entry(list, "birthdays");
    ASSERT_TRUE(birthdays);
    EXPECT_TRUE((*birthdays)["logicalKey"].get<std::string>().starts_with("birthdays|"));
    EXPECT_EQ((*birthdays)["writable"], false);
}

TEST(HelperEdsCalendars, DuplicateKeysKeepTheSmallestIdentifier) {
    Eds& eds = Eds::get();
    // dup-b is added before dup-a, so keeping whichever came first would fail the test.
    eds.addCalendar("Shared", "", "dup-b");
    eds.addCalendar("Shared", "", "dup-a");
    const ChildResult r = helper("calendars");
    const Json list = listed(r);
    EXPECT_TRUE(entry(list, "dup-a"));
    EXPECT_FALSE(entry(list, "dup-b"));
    EXPECT_NE(r.err.find("tevu-calendar: skipping calendar with a duplicate identity: Shared\n"), std::string::npos)
        << r.err;
    // A calendar without an account: no source, so the kind "other" and an empty source title.
    eds.addCalendar("Loose", "", "loose-1", "");
    const Json again = listed(helper("calendars"));
    const Json* loose = entry(again, "loose-1");
    ASSERT_TRUE(loose);
    EXPECT_EQ((*loose)["logicalKey"], "other||Loose");
    // The key keeps its middle part empty, while the title shown for the source falls back to
    // "Calendar".
    EXPECT_EQ((*loose)["sourceTitle"], "Calendar");
}
