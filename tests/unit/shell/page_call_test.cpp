/*
 * Feeds page messages to the judge as raw text and checks which of four verdicts comes back. A
 * message without the right key is dropped. With the key it becomes a command for the router or a
 * window operation, or is rejected with an error text. The verdict depends on the window label and
 * the page's address as well as on the message, so the helpers build a well-formed message and
 * each test changes one of these.
 */
#include <gtest/gtest.h>

#include <regex>

#include "shell/page_call.hpp"

using namespace tevu;
using namespace tevu::shell;
using nlohmann::json;

namespace {

// 64 characters from the hexadecimal alphabet, the same form as the keys make_bridge_key gives.
const std::string kKey(64, 'a');
constexpr const char* kLocal = "tevu-app://localhost/palette.html";
constexpr const char* kRemote = "http://127.0.0.1:8123/page";

// Serialises the message first, because the judge does its own parsing. The authority is built
// once and shared by the calls, and the window label fills both label places of the caller.
Verdict judge(const json& message, std::string_view window = "palette", std::string_view url = kLocal) {
    static const AccessAuthority authority = page_access_authority();
    return judge_page_message(authority, kKey, message.dump(), {window, window, url});
}

json op(std::string name, json args = json::object()) {
    return {{"kind", "op"}, {"op", std::move(name)}, {"args", std::move(args)}, {"key", kKey}};
}
json invoke(std::string cmd, json args = json::object()) {
    return {{"kind", "invoke"}, {"cmd", std::move(cmd)}, {"args", std::move(args)}, {"key", kKey}};
}

}  // namespace

TEST(PageCall, WithoutTheKeyACallIsDropped) {
    std::vector<json> forged;
    // Near misses of the key: one character changed, one missing, one too many, then empty, null,
    // a number, and the right key wrapped in an array. Only an equal string may pass.
    for (json key : {json("b" + kKey.substr(1)), json(kKey.substr(1)), json(kKey + "a"), json(""), json(nullptr),
                     json(42), json::array({kKey})}) {
        json m = invoke("get_version");
        m["key"] = key;
        forged.push_back(m);
    }
    // A missing field is a separate case from the null above.
    json keyless = invoke("get_version");
    keyless.erase("key");
    forged.push_back(keyless);
    for (const auto& m : forged) EXPECT_EQ(judge(m).kind, Verdict::Kind::Drop) << m.dump();
    AccessAuthority a = page_access_authority();
    // Passed on as text, since judge() could only send valid JSON. The last two contain the right
    // key, once as a bare string and once in an object that is never closed, and are dropped all
    // the same.
    for (std::string text :
         std::vector<std::string>{"", "not json", "[1]", "null", "\"" + kKey + "\"", "{\"key\":\"" + kKey + "\""})
        EXPECT_EQ(judge_page_message(a, kKey, text, {"palette", "palette", kLocal}).kind, Verdict::Kind::Drop) << text;
    // An application without a key takes no call at all.
    EXPECT_EQ(judge_page_message(a, "", invoke("get_version").dump(), {"palette", "palette", kLocal}).kind,
              Verdict::Kind::Drop);
}

TEST(PageCall, CommandsGoToTheRouterFromEveryLocalPage) {
    for (std::string window : {"palette", "settings", "notes", "main"}) {
        Verdict v = judge(invoke("get_version", {{"x", 1}}), window);
        ASSERT_EQ(v.kind, Verdict::Kind::Command) << window;
        EXPECT_EQ(v.name, "get_version");
        EXPECT_EQ(v.args, json({{"x", 1}}));
        EXPECT_FALSE(v.raw_bytes);
    }
    // Unknown names are the router's to refuse.
    EXPECT_EQ(judge(invoke("no_such_command"), "notes").kind, Verdict::Kind::Command);
    // A raw call has no args field. The verdict sets raw_bytes and still gives an empty object for
    // args, so a reader of args does not meet null.
    json raw = invoke("queue_save_audio");
    raw.erase("args");
    raw["raw"] = true;
    Verdict v = judge(raw);
    EXPECT_EQ(v.kind, Verdict::Kind::Command);
    EXPECT_TRUE(v.raw_bytes);
    EXPECT_EQ(v.args, json::object());
}

TEST(PageCall, RemotePagesAreRefusedEverything) {
    // Both labels are also used by local pages, so the label alone grants nothing: "palette" may
    // call event.listen from its local address, as the next test shows, but not from this one.
    for (std::string window : {"main", "palette"}) {
        for (std::string cmd : {"get_version", "api_request", "no_such_command"}) {
            Verdict v = judge(invoke(cmd), window, kRemote);
            EXPECT_EQ(v.kind, Verdict::Kind::Reject);
            // A known and an unknown command are refused in the same words; only the name differs.
            EXPECT_EQ(v.error, "command " + cmd + " not allowed");
        }
        for (std::string name : {"event.listen", "event.unlisten", "window.set_size", "window.set_focus",
                                 "window.is_visible", "window.hide"}) {
            Verdict v = judge(op(name), window, kRemote);
            EXPECT_EQ(v.kind, Verdict::Kind::Reject);
            EXPECT_EQ(v.error, "operation " + name + " not allowed");
        }
    }
}

// Operations are granted per window, unlike commands: "notes" may send any command to the router
// but is refused both operations tried here.
TEST(PageCall, OperationsByGrant) {
    struct Case {
        const char* window;
        const char* op;
        bool granted;
    };
    for (const Case& c : std::vector<Case>{
             {"palette", "window.set_size", true},
             {"settings", "window.set_size", true},
             {"toast", "event.listen", true},
             {"palette", "event.listen", true},
             {"dropdown", "event.unlisten", true},
             {"overlay", "window.set_focus", true},
             {"toast", "window.is_visible", true},
             {"notes", "window.set_size", false},
             {"notes", "event.listen", false},
             {"main", "window.is_visible", false},
             {"palette", "window.hide", false},
             {"palette", "window.create", false},
             {"palette", "window.close", false},
             {"palette", "window.set_position", false},
             {"palette", "shortcut.register", false},
             {"palette", "updater.check", false},
         }) {
        // The same width goes with each operation, even those that have no use for it. Granted
        // calls hand it on unchanged, so the judge does not check arguments.
        Verdict v = judge(op(c.op, {{"width", 10}}), c.window);
        if (c.granted) {
            EXPECT_EQ(v.kind, Verdict::Kind::Operation) << c.window << " " << c.op;
            EXPECT_EQ(v.name, c.op);
            EXPECT_EQ(v.args, json({{"width", 10}}));
        } else {
            EXPECT_EQ(v.kind, Verdict::Kind::Reject) << c.window << " " << c.op;
            EXPECT_EQ(v.error, std::string("operation ") + c.op + " not allowed");
        }
    }
}

TEST(PageCall, MalformedCallsWithTheKeyAreAnswered) {
    // Four shapes: no kind, an unknown kind, a command name that is not a string, and an operation
    // without a name. As the key is right, the page gets an error and not silence.
    for (json m : {json({{"key", kKey}}), json({{"key", kKey}, {"kind", "other"}}),
                   json({{"key", kKey}, {"kind", "invoke"}, {"cmd", 5}}), json({{"key", kKey}, {"kind", "op"}})}) {
        Verdict v = judge(m);
        EXPECT_EQ(v.kind, Verdict::Kind::Reject) << m.dump();
        EXPECT_EQ(v.error, "invalid page message");
    }
}

TEST(PageCall, BridgeKeysAreFreshAndNameNeitherKeyWhenDropped) {
    auto a = make_bridge_key(), b = make_bridge_key();
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(std::regex_match(*a, std::regex("[0-9a-f]{64}")));
    EXPECT_NE(*a, *b);
    EXPECT_EQ(kDroppedLine.back(), '\n');
    // The first newline is also the last character, so each dropped call adds exactly one line to
    // the log.
    EXPECT_EQ(kDroppedLine.find('\n'), kDroppedLine.size() - 1);
    // Looks for a run of 16 hexadecimal digits, a quarter of a key, so that even part of one would
    // be noticed.
    EXPECT_FALSE(std::regex_search(std::string(kDroppedLine), std::regex("[0-9a-f]{16}")));
}
