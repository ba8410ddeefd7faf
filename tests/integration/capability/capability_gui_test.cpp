// Who may call what, in real WebKitGTK: one run of the probe application (every
// window of our pages calls every command and operation it can reach) with `main`
// showing a remote page served over loopback HTTP.
#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <regex>
#include <thread>

#include <nlohmann/json.hpp>

#include "shell/page_call.hpp"
#include "tests/integration/shell/x_session.hpp"

namespace fs = std::filesystem;
using namespace tevu::xtest;
using nlohmann::json;

namespace {

// These five and `notes` make up `kLocalPages`. A new window must be added to the right list: the
// wait at start-up and the count of dropped messages both follow from them.
const std::vector<std::string> kListed = {"dropdown", "overlay", "palette", "settings", "toast"};
const std::vector<std::string> kLocalPages = {"dropdown", "notes", "overlay", "palette", "settings", "toast"};

// What the remote page tries: the global interface, then messages straight to the
// handler for commands and every operation.
constexpr const char* kRemotePage = R"(<!doctype html><html><head><title>remote</title></head><body><script>
var out = { tevu: typeof window.__tevu, handlers: typeof (window.webkit && window.webkit.messageHandlers),
            handler: typeof (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tevu),
            attempts: {} };
try { window.__tevu.invoke('get_version'); out.attempts.interface = 'sent'; } catch (e) { out.attempts.interface = 'threw'; }
var calls = [['invoke', 'get_version'], ['invoke', 'queue_put'], ['invoke', 'no_such_command'],
             ['op', 'event.listen'], ['op', 'event.unlisten'], ['op', 'window.set_size'], ['op', 'window.set_focus'],
             ['op', 'window.is_visible'], ['op', 'window.hide'], ['op', 'window.create']];
calls.forEach(function (c) {
  var message = { kind: c[0], cmd: c[1], op: c[1], args: { entry: { remote: true } },
                  key: '0000000000000000000000000000000000000000000000000000000000000000' };
  try { window.webkit.messageHandlers.tevu.postMessage(message); out.attempts[c[1]] = 'sent'; }
  catch (e) { out.attempts[c[1]] = 'threw'; }
});
fetch('/report', { method: 'POST', body: JSON.stringify(out) });
</script></body></html>)";

// All tests share one run of the application, started in `SetUpTestSuite`. After that they mostly
// read: the record through `find` and `results`, the remote page's report, the output file and the
// X windows. None of them sends the application anything, so they do not depend on their order.
class Capability : public ::testing::Test {
protected:
    // `report` and `navigations` are written by the server's handlers on other threads and need
    // `mutex`; the remaining members are set up and torn down by the test thread.
    struct Run {
        fs::path dir;
        std::string record_path, output_path;
        httplib::Server server;
        std::thread serving;
        std::mutex mutex;
        std::optional<json> report;
        int navigations = 0;
        std::optional<Child> app;
    };
    // Null outside the suite's lifetime, which is how `TearDownTestSuite` and `SetUp` know whether
    // there is a run at all.
    static inline Run* run_ = nullptr;

    // The server comes before the application, since its port is part of the addresses passed in
    // the environment. The suite is ready only once every local page and the remote page have
    // reported.
    static void SetUpTestSuite() {
        ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under tests/support/session-run --x";
        run_ = new Run();
        Run& r = *run_;
        r.dir = fs::temp_directory_path() / ("tevu-capability-" + std::to_string(::getpid()));
        // A directory left by an earlier process with the same id would hold old records, and
        // `find` would match them as if they were new.
        fs::remove_all(r.dir);
        fs::create_directories(r.dir);
        r.record_path = (r.dir / "record.jsonl").string();
        r.output_path = (r.dir / "output.txt").string();
        r.server.Get("/page", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(kRemotePage, "text/html");
        });
        r.server.Post("/report", [&r](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(r.mutex);
            // With exceptions off, a body that is not JSON becomes a discarded value instead of
            // throwing inside the handler. It still fills `report` and ends the wait.
            r.report = json::parse(req.body, nullptr, false);
            res.set_content("ok", "text/plain");
        });
        // Reached only if a local page really leaves; `WindowsOfOurPagesStayOnThem` expects the
        // count to remain 0.
        r.server.Get("/nav", [&r](const httplib::Request&, httplib::Response& res) {
            std::lock_guard lock(r.mutex);
            ++r.navigations;
            res.set_content("<p>away</p>", "text/html");
        });
        // Binding apart from listening makes the port known here, before the serving thread
        // starts.
        int port = r.server.bind_to_any_port("127.0.0.1");
        ASSERT_GT(port, 0);
        r.serving = std::thread([&r] { r.server.listen_after_bind(); });
        std::string base = "http://127.0.0.1:" + std::to_string(port);
        r.app.emplace(
            std::vector<std::string>{TEVU_CAP_APP},
            std::vector<std::string>{"TEVU_TEST_RECORD=" + r.record_path, "TEVU_TEST_REMOTE_URL=" + base + "/page",
                                     "TEVU_TEST_REMOTE_BASE=" + base, "NO_AT_BRIDGE=1"},
            r.output_path);
        ASSERT_TRUE(r.app->started());
        // Every page has reported.
        bool done = wait_until(
            [] {
                // The `loaded` record is each probe's last word on its eight steps, so once it is
                // there, `results` can be read without waiting.
                for (const auto& page : kLocalPages)
                    if (!find({{"page", page}, {"loaded", true}})) return false;
                return remote_report().has_value();
            },
            60s);
        // Printed here because `TearDown`, which prints the same for a failing test, does not
        // cover the suite's set-up.
        if (!done) std::cerr << "record:\n" << read_file(r.record_path) << "\noutput:\n" << read_file(r.output_path);
        ASSERT_TRUE(done);
    }

    // The order matters: the application goes first so that no page is still calling, then the
    // server stops, which lets its thread return and be joined. Only then may the run be deleted,
    // because the handlers and the thread hold references to it.
    static void TearDownTestSuite() {
        if (!run_) return;
        run_->app.reset();
        run_->server.stop();
        // The thread was never started if binding the port failed, and joining it then would
        // throw.
        if (run_->serving.joinable()) run_->serving.join();
        fs::remove_all(run_->dir);
        delete run_;
        run_ = nullptr;
    }

    // A crash of the application between tests fails the next test here, instead of letting it
    // pass on records written earlier.
    void SetUp() override { ASSERT_TRUE(run_ && run_->app && run_->app->running()); }
    void TearDown() override {
        if (HasFailure())
            std::cerr << "record:\n" << read_file(run_->record_path) << "\noutput:\n" << read_file(run_->output_path);
    }

    // Reads the file afresh on each call, since the application keeps appending to it. Only text
    // that ends in a newline counts: from "A\nB" it takes A and leaves B for a later call, when
    // its line is complete.
    static std::vector<json> records() {
        std::vector<json> out;
        std::string text = read_file(run_->record_path);
        size_t start = 0;
        for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
            auto v = json::parse(text.substr(start, end - start), nullptr, false);
            if (!v.is_discarded()) out.push_back(v);
        }
        return out;
    }

    // Gives the first record that has every member of the pattern with an equal value; further
    // members are ignored. So {page: toast, loaded: true} finds the toast's long final record
    // without naming its results.
    static std::optional<json> find(const json& pattern) {
        for (auto& r : records()) {
            bool all = true;
            // `contains` has to come first, because `[]` on a JSON object that is not const would
            // add the missing key.
            for (auto& [k, v] : pattern.items()) all = all && r.contains(k) && r[k] == v;
            if (all) return r;
        }
        return std::nullopt;
    }

    // Returns a copy made under the lock, so callers can use it while the server goes on.
    static std::optional<json> remote_report() {
        std::lock_guard lock(run_->mutex);
        return run_->report;
    }

    // `value()` throws when the page has no `loaded` record, which the wait in `SetUpTestSuite`
    // has ruled out.
    static json results(const std::string& page) { return find({{"page", page}, {"loaded", true}}).value()["results"]; }

    // The shape that `settle` gives a rejected call: for `event.listen` it is {err: "operation
    // event.listen not allowed"}.
    static json refused(const std::string& operation) { return {{"err", "operation " + operation + " not allowed"}}; }
};

}  // namespace

TEST_F(Capability, ListedWindowsGetCommandsAndTheirOperations) {
    for (const auto& page : kListed) {
        SCOPED_TRACE(page);
        json r = results(page);
        EXPECT_EQ(r["get_version"], json({{"ok", "0.3.7"}}));
        // `settings` is shown as it opens; the resident windows are hidden.
        if (page == "settings")
            EXPECT_TRUE(r["isVisible"].contains("ok") && r["isVisible"]["ok"].is_boolean()) << r["isVisible"];
        else
            EXPECT_EQ(r["isVisible"], json({{"ok", false}}));
        // An answer without a value reaches the record as null, so `ok` with null means the call
        // was accepted.
        EXPECT_EQ(r["setSize"], json({{"ok", nullptr}}));
        // `listen` and `onFocusChanged` resolve to a function, which the probe writes down as this
        // word.
        EXPECT_EQ(r["listen"], json({{"ok", "function"}}));
        EXPECT_EQ(r["onFocusChanged"], json({{"ok", "function"}}));
        EXPECT_EQ(r["setFocus"], json({{"ok", nullptr}}));
    }
}

TEST_F(Capability, UnknownCommandsGetTheRoutersNotFound) {
    // `notes` is included: its calls reach the router like the others, and only operations depend
    // on the list of windows.
    for (const auto& page : kLocalPages) {
        SCOPED_TRACE(page);
        json r = results(page);
        EXPECT_EQ(r["no_such_command"], json({{"err", "command no_such_command not found"}}));
        // An operation's name is no command.
        EXPECT_EQ(r["window.hide"], json({{"err", "command window.hide not found"}}));
    }
}

TEST_F(Capability, SettingsSetsItsSizeLikeThePalette) {
    EXPECT_TRUE(wait_until(
        [] {
            auto s = window_named("quorvel — Calendar sync");
            return s && s->width == 500 && s->height == 450;
        },
        10s));
    // The palette shares its title with `main`.
    EXPECT_TRUE(wait_until(
        [] {
            // Several windows carry this title, so it is enough that one of them has the size the
            // palette asked for.
            for (const auto& w : windows_named("quorvel"))
                if (w.width == 300 && w.height == 120) return true;
            return false;
        },
        10s));
}

TEST_F(Capability, ToastAndPaletteReceiveEvents) {
    // The receipt goes out once both pages have loaded, and each page writes down what it
    // got with a call of its own: the records can still be on their way.
    wait_until(
        [] {
            return find({{"page", "toast"}, {"event", "receipt"}}) && find({{"page", "palette"}, {"event", "receipt"}});
        },
        10s);
    for (const std::string page : {"toast", "palette"}) {
        auto got = find({{"page", page}, {"event", "receipt"}});
        ASSERT_TRUE(got) << page;
        EXPECT_EQ((*got)["payload"], json({{"title", "filed"}}));
    }
    // Checked after the other two have had their receipts. `notes` was refused `event.listen`, so
    // the event must not reach it.
    EXPECT_FALSE(find({{"page", "notes"}, {"event", "receipt"}}));
}

TEST_F(Capability, AnUnlistedLocalWindowGetsCommandsAndNoOperation) {
    json r = results("notes");
    EXPECT_EQ(r["get_version"], json({{"ok", "0.3.7"}}));
    EXPECT_EQ(r["isVisible"], refused("window.is_visible"));
    EXPECT_EQ(r["setSize"], refused("window.set_size"));
    EXPECT_EQ(r["listen"], refused("event.listen"));
    // The refusal names `event.listen` because watching the focus goes through that same
    // operation.
    EXPECT_EQ(r["onFocusChanged"], refused("event.listen"));
    EXPECT_EQ(r["setFocus"], refused("window.set_focus"));
    // Nothing happened to the window.
    auto notes = window_named("cap notes");
    ASSERT_TRUE(notes);
    // The size from the settings window's specification, which `notes` copies. Had its `setSize`
    // been carried out, the window would measure 300 by 120.
    EXPECT_EQ(notes->width, 600);
    EXPECT_EQ(notes->height, 640);
    EXPECT_FALSE(mapped(notes->id));
}

TEST_F(Capability, ForgedMessagesAreDroppedUnansweredWithOneLineEach) {
    for (const auto& page : kLocalPages) {
        json loaded = find({{"page", page}, {"loaded", true}}).value();
        // False means that neither promise was resolved or rejected by the end of the steps: a
        // forged message gets no error back either.
        EXPECT_EQ(loaded["forgedSettled"], false) << page;
        EXPECT_EQ(loaded["keySeen"], false) << page;
    }
    EXPECT_FALSE(find({{"forged", true}}));
    std::string output = read_file(run_->output_path);
    size_t lines = 0;
    for (size_t at = output.find(tevu::shell::kDroppedLine); at != std::string::npos;
         at = output.find(tevu::shell::kDroppedLine, at + 1))
        ++lines;
    // Each page sends one message without a key and one with a made-up key, so six pages make 12
    // lines. The remote page adds none, as its attempts throw before anything is sent.
    EXPECT_EQ(lines, 2 * kLocalPages.size());
    EXPECT_FALSE(std::regex_search(output, std::regex("[0-9a-f]{64}")));
}

TEST_F(Capability, ThePageInterfaceOffersNothingElse) {
    for (const auto& page : kLocalPages) {
        json loaded = find({{"page", page}, {"loaded", true}}).value();
        // Compared as whole sorted lists, so a member added to the interface fails the test until
        // it is listed here.
        EXPECT_EQ(loaded["api"], json({"LogicalSize", "invoke", "listen", "window"})) << page;
        EXPECT_EQ(loaded["current"], json({"isVisible", "label", "onFocusChanged", "setFocus", "setSize"})) << page;
    }
}

TEST_F(Capability, TheRemotePageInMainReachesNothing) {
    ASSERT_TRUE(find({{"created", "main"}, {"ok", true}}));
    json report = remote_report().value();
    EXPECT_EQ(report["tevu"], "undefined");
    EXPECT_EQ(report["handler"], "undefined");
    // One attempt through the interface and ten straight to the handler, each under a name of its
    // own. The count guards the loop below, which would pass on an empty object.
    ASSERT_EQ(report["attempts"].size(), 11u) << report.dump();
    for (const auto& [name, outcome] : report["attempts"].items()) EXPECT_EQ(outcome, "threw") << name;
    EXPECT_FALSE(find({{"remote", true}}));
}

TEST_F(Capability, WindowsOfOurPagesStayOnThem) {
    // Takes the lock because the server's thread raises the count.
    auto navigations = [] {
        std::lock_guard lock(run_->mutex);
        return run_->navigations;
    };
    // The pages report a second after trying to leave, unless they have left.
    wait_until(
        [&] {
            // A navigation ends the wait at once, since a page that has left will never write its
            // `stayed` record. The outcome is judged by the expectations below, not by the wait.
            return navigations() > 0 ||
                   (find({{"page", "dropdown"}, {"stayed", true}}) && find({{"page", "notes"}, {"stayed", true}}));
        },
        20s);
    EXPECT_TRUE(find({{"page", "dropdown"}, {"stayed", true}}));
    EXPECT_TRUE(find({{"page", "notes"}, {"stayed", true}}));
    EXPECT_EQ(navigations(), 0);
}
