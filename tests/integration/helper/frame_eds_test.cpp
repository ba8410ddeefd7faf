/*
 * Checks the helper's outer contract: which command words it takes, its exit status, and the
 * single JSON line it prints even when the input is unusable or the calendar server can't be
 * reached. Most answers are compared byte for byte, newline included, so key order and spacing
 * count as well as content.
 */
#include "tests/integration/helper/eds_fixture.hpp"
#include "tests/support/temp_home.hpp"

using namespace tevu::helper::test;

namespace {
// Expected for a missing, empty or unknown word; status is accepted too, though this text does not
// list it.
const char* const kUsage = R"({"error":"usage: tevu-calendar permission|calendars|snapshot|apply"})";
}

TEST(HelperEdsFrame, CommandWordsAndExitStatuses) {
    Eds::get();
    struct Case {
        std::vector<std::string> args;
        int exit;
        std::string answer;  // empty: only checked to be one JSON line
    } cases[] = {
        {{"status"}, 0, R"({"granted":true})"},
        {{"status", "extra", "args"}, 0, R"({"granted":true})"},
        {{"permission"}, 0, R"({"granted":true})"},
        {{"calendars"}, 0, ""},
        {{"snapshot"}, 0, R"({"feeds":{}})"},
        {{"apply"}, 0, R"({"deletes":[],"external":[],"writes":[]})"},
        {{}, 1, kUsage},
        {{""}, 1, kUsage},
        {{"Status"}, 1, kUsage},
        {{"sync"}, 1, kUsage},
    };
    for (const auto& c : cases) {
        // Calls runChild directly because helper() turns an empty word into no argument at all,
        // and the two cases {} and {""} would become one.
        const ChildResult r = runChild(TEVU_CALENDAR_BIN, c.args, "");
        const std::string word = c.args.empty() ? "(none)" : c.args[0];
        EXPECT_EQ(r.exit, c.exit) << word;
        answerOf(r);
        if (!c.answer.empty()) {
            EXPECT_EQ(r.out, c.answer + "\n") << word;
        }
    }
}

TEST(HelperEdsFrame, BadInputIsTheEmptyObject) {
    Eds::get();
    // The explicit length of 4 keeps the bytes after the leading NUL, where a plain C string would
    // end at once. [1,2,3] is valid JSON but not an object, and the long run of brackets would
    // exhaust the stack of a parser that recurses per level.
    const std::string inputs[] = {"",
                                  "{\"logicalKeys\":[\"a\"",
                                  "[1,2,3]",
                                  std::string("\x00\x01\xff\xfe", 4),
                                  std::string(200000, '['),
                                  std::string(50000, '{') + "\"a\":"};
    for (const auto& in : inputs) {
        const ChildResult snap = helper("snapshot", in);
        EXPECT_EQ(snap.exit, 0);
        EXPECT_EQ(snap.out, "{\"feeds\":{}}\n");
        const ChildResult apply = helper("apply", in);
        EXPECT_EQ(apply.exit, 0);
        EXPECT_EQ(apply.out, "{\"deletes\":[],\"external\":[],\"writes\":[]}\n");
    }
}

TEST(HelperEdsFrame, WithoutACalendarServerThereIsNoAccess) {
    // No session bus to reach the server on: the store does not answer.
    ChildResult status, permission, calendars, snapshot, apply;
    {
        // The guard lives only in this block, so the runs sit inside it while their results are
        // declared outside.
        const tevu::test::EnvGuard noBus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tevu-bus");
        status = helper("status");
        permission = helper("permission");
        calendars = helper("calendars");
        snapshot = helper("snapshot", R"({"logicalKeys":["local|On This Computer|Personal"]})");
        apply = helper("apply", R"({"pending":[{"op":"delete","eventkitEventId":"x/y"}]})");
    }
    EXPECT_EQ(status.out, "{\"granted\":false}\n");
    EXPECT_EQ(permission.out, "{\"granted\":false}\n");
    // Not an empty list: the settings page would say there are no calendars.
    EXPECT_EQ(calendars.out, "{\"error\":\"Can\u2019t reach the calendar service (evolution-data-server).\"}\n");
    // noAccess tells this apart from the plain empty feeds that bad input gives.
    EXPECT_EQ(snapshot.out, "{\"feeds\":{},\"noAccess\":true}\n");
    // The pending delete gets no entry, neither applied nor failed.
    EXPECT_EQ(apply.out, "{\"deletes\":[],\"external\":[],\"writes\":[]}\n");
    // Lost access is an answer, not a failure: the exit status stays 0 and stderr stays empty.
    for (const auto* r : {&status, &permission, &calendars, &snapshot, &apply}) {
        EXPECT_EQ(r->exit, 0);
        EXPECT_TRUE(r->err.empty()) << r->err;
    }
}
