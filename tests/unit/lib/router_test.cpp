/*
 * Checks the command table and the Router that serves it. A page call is looked up by exact name,
 * its arguments are checked against the table in order, and then the attached handler runs, inside
 * dispatch for synchronous commands and on a worker for asynchronous ones. The handler's value or
 * error reaches the page through the call's reply, which the tests catch in an Answer. dispatch
 * itself only tells whether the command was taken on, so a false result goes with no reply at all.
 * Handlers must be attached before the dispatch, one for each name.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "lib/router.hpp"
#include "platform/diag_log.hpp"
#include "shell/double/recording_shell.hpp"

using namespace tevu;
using namespace tevu::app;
using nlohmann::json;

namespace {

// The answer a call got, waited for with a deadline.
struct Answer {
    // Must stay above future, whose initializer calls get_future on it; members are initialized in
    // the order they are declared.
    std::promise<Result<json>> promise;
    std::future<Result<json>> future = promise.get_future();
    // Counts replies. Only the first sets the promise, since setting it a second time would throw
    // inside the router's thread.
    std::atomic<int> count{0};

    shell::Reply reply() {
        // Holds a pointer to this Answer, so the Answer has to outlive the reply, also when a
        // worker sends it later.
        return [this](Result<json> r) {
            if (count++ == 0) promise.set_value(std::move(r));
        };
    }
    // Waits without taking the result, so it may be asked again; future.get() takes it and works
    // once. A wait of 0 only looks.
    bool arrived(std::chrono::milliseconds within = std::chrono::seconds(5)) {
        return future.wait_for(within) == std::future_status::ready;
    }
};

// Builds a call as the palette page would send it. raw marks the body as bytes, which the argument
// check refuses whatever args holds.
shell::PageCall call(std::string name, json args, shell::Reply reply, bool raw = false) {
    shell::PageCall c;
    c.window = "palette";
    c.command = std::move(name);
    c.args = std::move(args);
    c.raw_bytes = raw;
    c.reply = std::move(reply);
    return c;
}

}  // namespace

TEST(CommandTable, HoldsTheProtocolsThirtyFiveNamesWithTheirKinds) {
    const auto& table = command_table();
    // A set, so its size counts distinct names.
    std::set<std::string_view> names;
    std::set<std::string_view> async;
    for (const auto& c : table) {
        names.insert(c.name);
        if (c.kind == Kind::Async) async.insert(c.name);
        // Names are 5, 6, 8 to 16 or 18 to 20 bytes long.
        auto n = c.name.size();
        // The gaps are at 7 and 17: login has 5 bytes, logout 6, sign_out 8 and
        // eventkit_last_synced 20.
        EXPECT_TRUE(n == 5 || n == 6 || (n >= 8 && n <= 16) || (n >= 18 && n <= 20)) << c.name;
    }
    EXPECT_EQ(names.size(), 35u);
    EXPECT_EQ(async, (std::set<std::string_view>{"login", "logout", "sign_out", "auth_status", "api_request",
                                                 "transcribe", "sb_select", "show_receipt", "eventkit_sync"}));
}

TEST(CommandTable, MatchesNamesExactly) {
    struct Case {
        std::string name;
        bool found;
    };
    // Lookup compares every byte and the length. The name with the zero byte needs the explicit
    // length 6; built from the literal alone, the string would end at the zero and be plain login.
    const Case cases[] = {
        {"summon_palette", true},
        {"eventkit_last_synced", true},  // the longest
        {"login", true},                 // the shortest
        {"Summon_palette", false},       // letter case
        {"summon_palette ", false},      // trailing blank
        {" summon_palette", false},
        {"summon_", false},  // prefix
        {"summon_palettes", false},
        {"", false},
        {"eventkit_last_synced_", false},
        {std::string("login\0", 6), false},
        {"copy-text", false},
    };
    for (const auto& c : cases) EXPECT_EQ(find_command(c.name).has_value(), c.found) << "'" << c.name << "'";
}

class RouterTest : public ::testing::Test {
protected:
    shell::RecordingShell app;
    Router router;
    // What the last handler saw.
    std::mutex mutex;
    // Guarded by mutex, because handlers of asynchronous commands write to it from worker threads.
    std::vector<std::string> seen;

    void record(const std::string& what) {
        std::lock_guard lock(mutex);
        seen.push_back(what);
    }
};

TEST_F(RouterTest, UnknownOrUnhandledCommandsAreNotHandled) {
    router.handle("get_version", [](Call&) -> Result<json> { return json("0.3.7"); });
    // copy_text is in the protocol but has no handler here, so it is turned down like the misspelt
    // names.
    for (const char* name : {"Get_version", "get_version ", "get_versio", "no_such_command", "copy_text"}) {
        Answer a;
        EXPECT_FALSE(router.dispatch(app, call(name, json::object(), a.reply()))) << name;
        // dispatch has already returned false, so a look without waiting is enough to show that no
        // reply was sent.
        EXPECT_FALSE(a.arrived(std::chrono::milliseconds(0))) << name;
    }
}

TEST_F(RouterTest, ArgumentsAreCheckedInTableOrderBeforeTheHandlerRuns) {
    // Atomic, because the handler below is shared by synchronous commands and by ones that run on
    // a worker, such as transcribe.
    std::atomic<int> ran{0};
    auto counting = [&](Call&) -> Result<json> {
        ++ran;
        return json(nullptr);
    };
    for (const char* name :
         {"show_receipt", "api_request", "transcribe", "queue_put", "copy_text", "get_version", "queue_save_audio"})
        router.handle(name, counting);

    struct Case {
        const char* command;
        json args;
        bool raw;
        const char* error;  // empty: accepted
    };
    // What an explicit null means depends on the argument: for an optional one it counts as
    // absent, for a required any it is a value, for a required string it is a wrong type. Keys the
    // command doesn't know are ignored. If the arguments are no object at all, the error names the
    // command's first argument.
    const Case cases[] = {
        // show_receipt: payload any JSON (key required), undoable boolean
        {"show_receipt", {{"payload", nullptr}, {"undoable", true}}, false, ""},
        {"show_receipt", {{"payload", {{"title", "x"}}}, {"undoable", false}}, false, ""},
        {"show_receipt",
         {{"payload", 1}},
         false,
         "invalid args `undoable` for command `show_receipt`: command show_receipt missing required key undoable"},
        {"show_receipt",
         {{"payload", 1}, {"undoable", "yes"}},
         false,
         "invalid args `undoable` for command `show_receipt`: invalid type: string, expected a boolean"},
        {"show_receipt",
         {{"payload", 1}, {"undoable", 1}},
         false,
         "invalid args `undoable` for command `show_receipt`: invalid type: number, expected a boolean"},
        // The first failing argument in table order is the one named.
        {"show_receipt",
         {{"undoable", "no"}},
         false,
         "invalid args `payload` for command `show_receipt`: command show_receipt missing required key payload"},
        // api_request: body optional any
        {"api_request", {{"method", "GET"}, {"path", "/api/x"}}, false, ""},
        {"api_request", {{"method", "GET"}, {"path", "/api/x"}, {"body", nullptr}}, false, ""},
        {"api_request", {{"method", "POST"}, {"path", "/api/x"}, {"body", json::array({1})}}, false, ""},
        {"api_request",
         {{"method", 3}, {"path", "/api/x"}},
         false,
         "invalid args `method` for command `api_request`: invalid type: number, expected a string"},
        {"api_request",
         {{"method", "GET"}},
         false,
         "invalid args `path` for command `api_request`: command api_request missing required key path"},
        // transcribe: purpose optional string
        {"transcribe", {{"audioB64", "AA=="}, {"mime", "audio/wav"}, {"filename", "a.wav"}}, false, ""},
        {"transcribe",
         {{"audioB64", "AA=="}, {"mime", "audio/wav"}, {"filename", "a.wav"}, {"purpose", nullptr}},
         false,
         ""},
        {"transcribe",
         {{"audioB64", "AA=="}, {"mime", "audio/wav"}, {"filename", "a.wav"}, {"purpose", "revise"}},
         false,
         ""},
        {"transcribe",
         {{"audioB64", "AA=="}, {"mime", "audio/wav"}, {"filename", "a.wav"}, {"purpose", 2}},
         false,
         "invalid args `purpose` for command `transcribe`: invalid type: number, expected a string"},
        // queue_put: entry any JSON, present
        {"queue_put", json::object(), false,
         "invalid args `entry` for command `queue_put`: command queue_put missing required key entry"},
        {"queue_put", {{"entry", nullptr}}, false, ""},
        // copy_text: text string
        {"copy_text",
         {{"text", 5}},
         false,
         "invalid args `text` for command `copy_text`: invalid type: number, expected a string"},
        {"copy_text",
         {{"text", nullptr}},
         false,
         "invalid args `text` for command `copy_text`: invalid type: null, expected a string"},
        {"copy_text", {{"text", "hi"}, {"unrelated", 1}}, false, ""},
        {"copy_text", json::array({"hi"}), false,
         "invalid args `text` for command `copy_text`: invalid type: array, expected a JSON object"},
        {"copy_text", json(nullptr), false,
         "invalid args `text` for command `copy_text`: invalid type: null, expected a JSON object"},
        {"copy_text", json::object(), true,
         "invalid args `text` for command `copy_text`: invalid type: bytes, expected a JSON object"},
        {"queue_save_audio",
         {{"id", "a"}, {"audioB64", true}},
         false,
         "invalid args `audioB64` for command `queue_save_audio`: invalid type: boolean, expected a string"},
        // No page arguments: whatever the page sent is not looked at.
        {"get_version", {{"anything", 1}, {"else", json::array()}}, false, ""},
        {"get_version", json("a string"), false, ""},
        {"get_version", json::object(), true, ""},
    };
    for (const auto& c : cases) {
        int before = ran.load();
        Answer a;
        // Rejected arguments still give true: the command exists and has a handler, and the error
        // travels through the reply.
        ASSERT_TRUE(router.dispatch(app, call(c.command, c.args, a.reply(), c.raw))) << c.command;
        ASSERT_TRUE(a.arrived()) << c.command << " " << c.args.dump();
        auto r = a.future.get();
        if (*c.error == '\0') {
            EXPECT_TRUE(r.ok()) << c.command << " " << c.args.dump() << ": " << (r.ok() ? "" : r.error());
            // The reply carries the handler's return value, so once it has arrived the handler has
            // finished counting.
            EXPECT_EQ(ran.load(), before + 1) << c.command;
        } else {
            ASSERT_FALSE(r.ok()) << c.command << " " << c.args.dump();
            EXPECT_EQ(r.error(), c.error);
            // An unchanged count shows that the check stopped the call before the handler.
            EXPECT_EQ(ran.load(), before) << "the handler ran for " << c.command;
        }
    }
}

TEST_F(RouterTest, HandlersReadTheirArgumentsThroughTheCheckedAccessors) {
    std::promise<std::string> got;
    router.handle("api_request", [&](Call& c) -> Result<json> {
        // A body sent as null reads as absent, which is why the expected line ends in none and not
        // in null.
        auto body = c.args.optional_any("body");
        got.set_value(c.args.string("method") + " " + c.args.string("path") + " " + (body ? body->dump() : "none"));
        return json({{"status", 200}, {"body", nullptr}});
    });
    router.handle("transcribe", [&](Call& c) -> Result<json> {
        auto p = c.args.optional_string("purpose");
        return json(p ? *p : "none");
    });
    Answer a;
    router.dispatch(app,
                    call("api_request", {{"method", "POST"}, {"path", "/api/capture"}, {"body", nullptr}}, a.reply()));
    ASSERT_TRUE(a.arrived());
    // The handler set this before it returned, and its answer has arrived, so get doesn't block.
    EXPECT_EQ(got.get_future().get(), "POST /api/capture none");
    EXPECT_EQ(*a.future.get(), json({{"status", 200}, {"body", nullptr}}));

    Answer b;
    router.dispatch(
        app, call("transcribe", {{"audioB64", ""}, {"mime", "m"}, {"filename", "f"}, {"purpose", nullptr}}, b.reply()));
    ASSERT_TRUE(b.arrived());
    EXPECT_EQ(*b.future.get(), json("none"));
}

TEST_F(RouterTest, HandlerErrorsAndValuesPassUnchanged) {
    router.handle("eventkit_status", [](Call&) -> Result<json> {
        // The curly apostrophe and the dash are multi-byte in UTF-8, so this also shows that the
        // router doesn't re-encode or trim the text.
        return fail("helper-missing: the tevu-calendar helper isn\u2019t bundled in this build \u2014 reinstall tevu");
    });
    // A null value is a success and must not be taken for a missing answer or an error.
    router.handle("eventkit_last_error", [](Call&) -> Result<json> { return json(nullptr); });
    Answer a, b;
    router.dispatch(app, call("eventkit_status", json::object(), a.reply()));
    router.dispatch(app, call("eventkit_last_error", json::object(), b.reply()));
    ASSERT_TRUE(a.arrived(std::chrono::milliseconds(0)));  // synchronous: answered inside the call
    ASSERT_TRUE(b.arrived(std::chrono::milliseconds(0)));
    auto ra = a.future.get();
    ASSERT_FALSE(ra.ok());
    EXPECT_EQ(ra.error(),
              "helper-missing: the tevu-calendar helper isn\u2019t bundled in this build \u2014 reinstall tevu");
    EXPECT_EQ(*b.future.get(), json(nullptr));
}

TEST_F(RouterTest, SynchronousCommandsRunInsideTheCallAsynchronousOnAWorker) {
    auto caller = std::this_thread::get_id();
    // Plain variables are enough: the first is written on this thread, the second is read only
    // after the reply has arrived through the promise, which orders the write before the read.
    std::thread::id sync_thread, async_thread;
    router.handle("get_version", [&](Call&) -> Result<json> {
        sync_thread = std::this_thread::get_id();
        return json("0.3.7");
    });
    router.handle("auth_status", [&](Call&) -> Result<json> {
        async_thread = std::this_thread::get_id();
        return json({{"signed_in", false}, {"email", ""}});
    });
    Answer s, a;
    router.dispatch(app, call("get_version", json::object(), s.reply()));
    // Read without waiting, since a synchronous handler has finished when dispatch returns.
    EXPECT_EQ(sync_thread, caller);
    router.dispatch(app, call("auth_status", json::object(), a.reply()));
    ASSERT_TRUE(a.arrived());
    EXPECT_NE(async_thread, caller);
    EXPECT_EQ(*a.future.get(), json({{"signed_in", false}, {"email", ""}}));
}

TEST_F(RouterTest, AsyncArgumentFailureRejectsFromTheTask) {
    std::atomic<bool> ran{false};
    router.handle("login", [&](Call&) -> Result<json> {
        ran = true;
        return json::object();
    });
    Answer a;
    // email is present and comes first in the table, so the check passes it and names password.
    // The bad call is still taken on.
    ASSERT_TRUE(router.dispatch(app, call("login", {{"email", "a@b"}}, a.reply())));
    ASSERT_TRUE(a.arrived());
    auto r = a.future.get();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "invalid args `password` for command `login`: command login missing required key password");
    EXPECT_FALSE(ran);
}

TEST_F(RouterTest, TwoAsyncCallsInFlightEachAnswerTheirOwnInFinishingOrder) {
    // The first call waits until the second has answered.
    std::promise<void> second_done;
    // Shared, so that waiting on it doesn't use it up and the handler can be called for either
    // path.
    auto second_done_f = second_done.get_future().share();
    router.handle("api_request", [&](Call& c) -> Result<json> {
        if (c.args.string("path") == "/slow") {
            // If the router ran asynchronous calls one after another, the fast call could not
            // start while this one waits, and the slow one would end with the error after 5
            // seconds.
            if (second_done_f.wait_for(std::chrono::seconds(5)) != std::future_status::ready) return fail("timed out");
            record("slow");
        } else {
            record("fast");
        }
        return json(c.args.string("path"));
    });
    Answer slow, fast;
    router.dispatch(app, call("api_request", {{"method", "GET"}, {"path", "/slow"}}, slow.reply()));
    router.dispatch(app, call("api_request", {{"method", "GET"}, {"path", "/fast"}}, [&](Result<json> r) {
                        // The fast answer is stored before the slow handler is released, which
                        // fixes the finishing order that seen is compared with.
                        fast.reply()(std::move(r));
                        second_done.set_value();
                    }));
    ASSERT_TRUE(fast.arrived());
    ASSERT_TRUE(slow.arrived());
    EXPECT_EQ(*fast.future.get(), json("/fast"));
    EXPECT_EQ(*slow.future.get(), json("/slow"));
    std::lock_guard lock(mutex);
    EXPECT_EQ(seen, (std::vector<std::string>{"fast", "slow"}));
}

TEST_F(RouterTest, AttachingOutsideTheProtocolOrTwiceIsAProgrammingError) {
    // Panic at attaching time makes a misspelt name show up at start-up, not at the first call.
    EXPECT_THROW(router.handle("no_such_command", [](Call&) -> Result<json> { return json(); }), Panic);
    router.handle("copy_text", [](Call&) -> Result<json> { return json(); });
    EXPECT_THROW(router.handle("copy_text", [](Call&) -> Result<json> { return json(); }), Panic);
    EXPECT_TRUE(router.handles("copy_text"));
    // handles asks for an attached handler; being in the table is not enough.
    EXPECT_FALSE(router.handles("get_version"));
}
