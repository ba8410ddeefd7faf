/*
 * These tests run whole helper commands through runCommand on an in-memory store, then check the
 * exit status, the single line of output, whether the input was read and how often the store was
 * called. The later tests call the helper's text functions directly: parseInput, parseISO with
 * iso, and emit. Each command test builds its own store, so the call counters start from zero and
 * can be compared with exact numbers.
 */
#include <gtest/gtest.h>

#include "tests/unit/helper/support.hpp"

using namespace tevu::helper;
using namespace tevu::helper::test;

TEST(HelperFrame, CommandWordsAndExitStatuses) {
    struct Case {
        const char* word;
        int exit;
        // A null answer leaves the output text unchecked, as for "calendars". The exit status, the
        // line count and the reading of input are still tested for that row.
        const char* answer;
    } cases[] = {
        {"status", 0, R"({"granted":true})"},
        {"permission", 0, R"({"granted":true})"},
        {"calendars", 0, nullptr},
        {"snapshot", 0, R"({"feeds":{}})"},
        {"apply", 0, R"({"deletes":[],"external":[],"writes":[]})"},
        {"", 1, R"({"error":"usage: tevu-calendar permission|calendars|snapshot|apply"})"},
        {"Status", 1, R"({"error":"usage: tevu-calendar permission|calendars|snapshot|apply"})"},
        {"help", 1, R"({"error":"usage: tevu-calendar permission|calendars|snapshot|apply"})"},
    };
    for (const auto& c : cases) {
        MemoryStore store = personalStore();
        // The words match by exact case: "Status" gets the same usage error and exit 1 as the
        // empty word or "help".
        const Outcome o = runCommand(store, c.word);
        EXPECT_EQ(o.exit, c.exit) << c.word;
        if (c.answer) {
            EXPECT_EQ(o.out, std::string(c.answer) + "\n") << c.word;
        }
        // Errors must also fit on one line, so a caller can read one line per command whatever the
        // outcome.
        EXPECT_EQ(std::count(o.out.begin(), o.out.end(), '\n'), 1) << c.word;
        // Only snapshot and apply ask for input. The other words, the refused ones included, must
        // answer without reading it, or they would wait on a caller that sends nothing.
        EXPECT_EQ(o.inputRead, std::string(c.word) == "snapshot" || std::string(c.word) == "apply") << c.word;
    }
}

TEST(HelperFrame, UsageErrorLeavesTheStoreAlone) {
    MemoryStore store = personalStore();
    runCommand(store, "bogus");
    EXPECT_EQ(store.calendarListings, 0);
    EXPECT_EQ(store.queries, 0);
}

TEST(HelperFrame, AccessStatusAndRequest) {
    MemoryStore store = personalStore();
    store.access = false;
    // With grantOnRequest off the request is made and counted but access stays false.
    store.grantOnRequest = false;
    EXPECT_EQ(runCommand(store, "status").out, "{\"granted\":false}\n");
    EXPECT_EQ(runCommand(store, "permission").out, "{\"granted\":false}\n");
    // The count is one after two commands because status only reports access, while permission
    // asks for it.
    EXPECT_EQ(store.accessRequests, 1);
    store.grantOnRequest = true;
    EXPECT_EQ(runCommand(store, "permission").out, "{\"granted\":true}\n");
    EXPECT_EQ(store.accessRequests, 2);
    // Already granted: answered at once, no request.
    EXPECT_EQ(runCommand(store, "permission").out, "{\"granted\":true}\n");
    EXPECT_EQ(store.accessRequests, 2);
}

TEST(HelperFrame, CommandsWithoutAccessGiveTheirEmptyAnswers) {
    MemoryStore store = personalStore();
    store.access = false;
    EXPECT_EQ(runCommand(store, "calendars").out, "{\"calendars\":[]}\n");
    // The key names the store's real calendar, so the empty feeds come from the missing access and
    // not from an unknown key. The noAccess member lets a caller tell this answer from a selection
    // that matched nothing.
    const Outcome snap = runCommand(store, "snapshot", R"({"logicalKeys":["local|On This Computer|Personal"]})");
    EXPECT_EQ(snap.out, "{\"feeds\":{},\"noAccess\":true}\n");
    EXPECT_TRUE(snap.inputRead);
    const Outcome apply = runCommand(store, "apply", R"({"pending":[{"op":"create","logicalKey":"x"}]})");
    EXPECT_EQ(apply.out, "{\"deletes\":[],\"external\":[],\"writes\":[]}\n");
    // The input is taken even though its pending operation is dropped.
    EXPECT_TRUE(apply.inputRead);
    EXPECT_EQ(store.calendarListings, 0);
    EXPECT_EQ(store.queries, 0);
    EXPECT_EQ(snap.exit + apply.exit, 0);
}

TEST(HelperFrame, InputThatIsNotAnObjectCountsAsEmpty) {
    // The list mixes blank text, valid JSON of other kinds and malformed JSON. "{} trailing"
    // starts with a good object but still counts as empty, because the whole text has to parse.
    const char* inputs[] = {"",     "   ", "[]",       "[{\"pending\":[]}]", "{\"pending\":",
                            "null", "42",  "\"text\"", "{} trailing",        "\xff\xfe\x00garbage"};
    for (const char* in : inputs) EXPECT_EQ(parseInput(in), Json::object()) << in;
    EXPECT_EQ(parseInput(R"({"a":1})"), Json({{"a", 1}}));
    // A parser that called itself for each bracket could run out of stack at 100000 levels.
    std::string deep(100000, '[');
    EXPECT_EQ(parseInput(deep), Json::object());
}

TEST(HelperFrame, IsoTexts) {
    struct Case {
        const char* text;
        // Offsets are turned into UTC, so 10:30 at +01:00 and 04:00 at -05:30 both give 09:30Z.
        // Fractions are cut and not rounded: .999999999 still prints second 00.
        const char* iso;  // nullptr: does not parse
    } cases[] = {
        {"2026-03-01T09:30:00Z", "2026-03-01T09:30:00Z"},
        {"2026-03-01T09:30:00.250Z", "2026-03-01T09:30:00Z"},
        {"2026-03-01T09:30:00.999999999Z", "2026-03-01T09:30:00Z"},
        {"2026-03-01T10:30:00+01:00", "2026-03-01T09:30:00Z"},
        {"2026-03-01T04:00:00-05:30", "2026-03-01T09:30:00Z"},
        {"1969-12-31T23:59:59Z", "1969-12-31T23:59:59Z"},
        {"2026-03-01", nullptr},
        {"2026-03-01T09:30Z", nullptr},
        {"2026-03-01T09:30:00", nullptr},
        {"2026-02-30T09:30:00Z", nullptr},
        {"2026-03-01T24:00:00Z", nullptr},
        {"2026-03-01T09:30:00.Z", nullptr},
        {"2026-03-01 09:30:00Z", nullptr},
        {"2026-03-01T09:30:00Zjunk", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        const auto parsed = parseISO(c.text);
        if (!c.iso) {
            EXPECT_FALSE(parsed) << c.text;
            continue;
        }
        // ASSERT stops the test here, since the next line dereferences the parsed value.
        ASSERT_TRUE(parsed) << c.text;
        EXPECT_EQ(iso(*parsed), c.iso) << c.text;
    }
    // The fraction is lost only when iso prints the instant; parsing keeps the 250 milliseconds.
    EXPECT_EQ(at("2026-03-01T09:30:00.250Z") - at("2026-03-01T09:30:00Z"), std::chrono::milliseconds(250));
}

TEST(HelperFrame, EmitWritesOneLineEvenForBrokenText) {
    std::ostringstream out, err;
    Streams io{[] { return std::string(); }, out, err};
    // The byte 0xff can't occur in UTF-8, and the JSON library's default dump throws on it. emit
    // has to cope with such a title and still deliver the other members intact.
    emit(io, {{"title", std::string("bad \xff byte")}, {"url", "tevu://item/a"}});
    const std::string line = out.str();
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
    EXPECT_FALSE(Json::parse(line).is_discarded());
    EXPECT_EQ(Json::parse(line)["url"], "tevu://item/a");
    EXPECT_TRUE(err.str().empty());
}
