/*
 * Runs the application against a scripted backend and lets a test drive it by keyboard. `SetUp`
 * fills the fake with its user, tables and standing answers; a test may then store a sign-in and
 * queue special answers before `start` launches the process. From there the test presses keys
 * through `summon` and `dismiss` and watches three places: the requests the fake received, the
 * queue files under `dir`, and the probe lines in the application's output. All of these change
 * while the test runs, so they are read afresh each time, usually inside `wait_until`.
 */
#pragma once
// What the tests of the production application in a private X session share: the loopback
// fake of the backend and the service with one life area, the app started against it, the
// offline queue on disk, and what the palette's probe reports it shows.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "tests/fakes/backend_fake.hpp"
#include "tests/fakes/proposed_item.hpp"
#include "tests/integration/shell/x_fixture.hpp"

#ifndef TEVU_CAPTURE_APP
#error "the test names the capture test app"
#endif

namespace tevu::xtest {

inline constexpr const char* kEmail = "ada@example.com";
inline constexpr const char* kPassword = "correct horse";

class CaptureApp : public SessionTest {
protected:
    using json = nlohmann::json;
    using Reply = fakes::Reply;

    // The session string names what the private session must provide; `Capture`, for one, asks for
    // a keyring and X.
    explicit CaptureApp(std::string session) : SessionTest("capture", std::move(session)) {}
    fakes::Backend backend;

    // A fatal failure in the base only returns from the base's own `SetUp`, so it has to be
    // checked for here before going on.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(SessionTest::SetUp());
        // An application from an earlier test may still own the bus name for a moment; starting
        // before it is free would let the two meet.
        ASSERT_TRUE(wait_until([] { return !bus_name_owned("com.tevu.desktop"); }, 10s));
        backend.add_user(kEmail, kPassword);
        backend.set_table("domains", json::array({{{"id", "dom-home"},
                                                   {"name", "Home"},
                                                   {"keywords", json::array()},
                                                   {"color", "#4f8a5b"},
                                                   {"emoji", "🏡"}}}));
        backend.set_table("projects", json::array());
        backend.set_table("profiles", json::array({{{"timezone", "UTC"}}}));
        // Sends the transcript back as a single task in the area `dom-home`, so that id must match
        // the one in the `domains` table above.
        backend.route("POST", "/api/classify", [](const fakes::Received& r) {
            std::string words = json::parse(r.body, nullptr, false).value("transcript", "");
            return Reply::json(200, {{"readback", ""},
                                     {"items", json::array({fakes::proposed_item(words, "task", 0.9, "dom-home")})}});
        });
        backend.route("POST", "/api/capture", [](const fakes::Received&) {
            return Reply::json(200, {{"capture_id", "cap-1"}, {"item_ids", json::array({"item-1"})}});
        });
        run("xdotool mousemove 20 1000");
    }

    // A sign-in of an earlier day: its refresh token in the secret store.
    void signed_in_before() {
        std::string token = backend.issue_refresh_token(kEmail);
        // `printf %s` keeps a newline out of the stored token. The word after `&&` is printed only
        // if `secret-tool` succeeded, so comparing the output also checks the command.
        ASSERT_EQ(run("printf %s '" + token +
                      "' | secret-tool store --label=quorvel service com.tevu.desktop account supabase-refresh-token "
                      "&& echo stored"),
                  "stored\n");
    }

    void start() {
        // Backend and service are the same fake, so one list holds the requests to both.
        // `XDG_DATA_HOME` puts the application's data under `dir`, where `queue_dir` looks for it.
        std::vector<std::string> env{"TEVU_TEST_BACKEND=" + backend.url(), "TEVU_API_URL=" + backend.url(),
                                     "XDG_DATA_HOME=" + (dir / "data").string(), "NO_AT_BRIDGE=1",
                                     "no_proxy=127.0.0.1,localhost"};
        children.emplace_back(std::vector<std::string>{TEVU_CAPTURE_APP}, env, output_path);
        ASSERT_TRUE(children.back().started());
    }

    std::filesystem::path queue_dir() const { return dir / "data" / "com.tevu.desktop" / "queue"; }
    // One of the queue's lists; empty when missing or unreadable.
    json queue_list(const char* name) const {
        // A missing or half-written file parses to a discarded value, which is no array and so
        // counts as an empty list.
        json list = json::parse(read_file((queue_dir() / name).string()), nullptr, false);
        return list.is_array() ? list : json::array();
    }
    json pending() const { return queue_list("pending.json"); }
    std::vector<std::filesystem::path> audio_files() const {
        std::vector<std::filesystem::path> out;
        std::error_code ec;
        // With an error code, a directory that does not exist yet gives an empty loop instead of
        // an exception.
        for (const auto& e : std::filesystem::directory_iterator(queue_dir(), ec))
            if (e.path().extension() == ".audio") out.push_back(e.path());
        return out;
    }

    // What the palette has shown so far, in order.
    std::vector<json> probes() const {
        std::vector<json> out;
        std::string text = read_file(output_path);
        for (size_t at = 0; (at = text.find("tevu-probe ", at)) != std::string::npos;) {
            // Steps over the marker's 11 characters, so the next search cannot find the same one
            // again.
            at += 11;
            // If the line has no end yet, the length comes out huge and `substr` stops at the end
            // of the text. A report cut short does not parse and is left out.
            json v = json::parse(text.substr(at, text.find('\n', at) - at), nullptr, false);
            if (v.is_object()) out.push_back(v);
        }
        return out;
    }
    // The probe writes only when something changes, so the last report is what the palette shows
    // now.
    std::optional<json> shown() const {
        auto all = probes();
        return all.empty() ? std::nullopt : std::optional<json>(all.back());
    }
    // Only the members named in `want` are compared: {state: idle, notice: queued} holds whatever
    // the focus is.
    bool showing(const json& want) const {
        auto now = shown();
        if (!now) return false;
        for (const auto& [k, v] : want.items())
            if ((*now)[k] != v) return false;
        return true;
    }

    // Summons the palette with the shortcut until it holds the keyboard.
    bool summon() {
        std::optional<XWindow> palette;
        if (!wait_until([&] { return (palette = window_named("quorvel")).has_value(); }, 20s)) return false;
        // The first press may come before the grab is in place.
        bool shown = false;
        // Presses again only while the window is still hidden, at most three times with 8 seconds
        // each.
        for (int attempt = 0; attempt < 3 && !shown; ++attempt) {
            key(kSummonKey);
            shown = wait_until([&] { return mapped(palette->id); }, 8s);
        }
        // A mapped window may not have the focus yet, and keys sent before it does would go
        // elsewhere.
        return shown && wait_until([&] { return active_window() == palette->id; }, 10s);
    }
    // Escape goes to whichever window has the keyboard, so this belongs after a successful
    // `summon`.
    bool dismiss() {
        auto palette = window_named("quorvel");
        key("Escape");
        return palette && wait_until([&] { return !mapped(palette->id); }, 10s);
    }

    std::string failure_report() override {
        std::string report = SessionTest::failure_report() + "requests:\n";
        // Bodies are cut to 200 bytes, which keeps an uploaded recording from flooding the report.
        for (const auto& r : backend.received())
            report += r.method + " " + r.path + (r.has_query ? "?" + r.query : "") + " " + r.body.substr(0, 200) + "\n";
        return report + "pending: " + pending().dump() + "\n";
    }
};

}  // namespace tevu::xtest
