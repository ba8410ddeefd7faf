// The production application as a user meets it, in the real engine under openbox, signed
// in at the loopback fake: a dictation whose transcription fails is kept in the offline
// queue on disk until a transcript comes back, then filed once.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "tests/fakes/backend_fake.hpp"
#include "tests/fakes/proposed_item.hpp"
#include "tests/integration/shell/x_fixture.hpp"

namespace fs = std::filesystem;
using namespace tevu::xtest;
using nlohmann::json;
using tevu::fakes::Reply;

namespace {

constexpr const char* kEmail = "ada@example.com";

class Capture : public SessionTest {
protected:
    Capture() : SessionTest("capture", "--keyring --x") {}
    tevu::fakes::Backend backend;

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(SessionTest::SetUp());
        ASSERT_TRUE(wait_until([] { return !bus_name_owned("com.tevu.desktop"); }, 10s));
        backend.add_user(kEmail, "correct horse");
        backend.set_table("domains", json::array({{{"id", "dom-home"},
                                                   {"name", "Home"},
                                                   {"keywords", json::array()},
                                                   {"color", "#4f8a5b"},
                                                   {"emoji", "🏡"}}}));
        backend.set_table("projects", json::array());
        backend.set_table("profiles", json::array({{{"timezone", "UTC"}}}));
        backend.route("POST", "/api/classify", [](const tevu::fakes::Received& r) {
            std::string words = json::parse(r.body, nullptr, false).value("transcript", "");
            return Reply::json(200,
                               {{"readback", ""},
                                {"items", json::array({tevu::fakes::proposed_item(words, "task", 0.9, "dom-home")})}});
        });
        backend.route("POST", "/api/capture", [](const tevu::fakes::Received&) {
            return Reply::json(200, {{"capture_id", "cap-1"}, {"item_ids", json::array({"item-1"})}});
        });
        run("xdotool mousemove 20 1000");
    }

    // A sign-in of an earlier day: its refresh token in the secret store.
    void signed_in_before() {
        std::string token = backend.issue_refresh_token(kEmail);
        ASSERT_EQ(run("printf %s '" + token +
                      "' | secret-tool store --label=quorvel service com.tevu.desktop account supabase-refresh-token "
                      "&& echo stored"),
                  "stored\n");
    }

    void start() {
        std::vector<std::string> env{"TEVU_TEST_BACKEND=" + backend.url(), "TEVU_API_URL=" + backend.url(),
                                     "XDG_DATA_HOME=" + (dir / "data").string(), "NO_AT_BRIDGE=1",
                                     "no_proxy=127.0.0.1,localhost"};
        children.emplace_back(std::vector<std::string>{TEVU_CAPTURE_APP}, env, output_path);
        ASSERT_TRUE(children.back().started());
    }

    fs::path queue_dir() const { return dir / "data" / "com.tevu.desktop" / "queue"; }
    // One of the queue's lists; empty when missing or unreadable.
    json queue_list(const char* name) const {
        json list = json::parse(read_file((queue_dir() / name).string()), nullptr, false);
        return list.is_array() ? list : json::array();
    }
    json pending() const { return queue_list("pending.json"); }
    std::vector<fs::path> audio_files() const {
        std::vector<fs::path> out;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(queue_dir(), ec))
            if (e.path().extension() == ".audio") out.push_back(e.path());
        return out;
    }

    // What the palette has shown so far, in order.
    std::vector<json> probes() const {
        std::vector<json> out;
        std::string text = read_file(output_path);
        for (size_t at = 0; (at = text.find("tevu-probe ", at)) != std::string::npos;) {
            at += 11;
            json v = json::parse(text.substr(at, text.find('\n', at) - at), nullptr, false);
            if (v.is_object()) out.push_back(v);
        }
        return out;
    }
    std::optional<json> shown() const {
        auto all = probes();
        return all.empty() ? std::nullopt : std::optional<json>(all.back());
    }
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
        for (int attempt = 0; attempt < 3 && !shown; ++attempt) {
            key("super+shift+space");
            shown = wait_until([&] { return mapped(palette->id); }, 8s);
        }
        return shown && wait_until([&] { return active_window() == palette->id; }, 10s);
    }
    bool dismiss() {
        auto palette = window_named("quorvel");
        key("Escape");
        return palette && wait_until([&] { return !mapped(palette->id); }, 10s);
    }

    std::string failure_report() override {
        std::string report = SessionTest::failure_report() + "requests:\n";
        for (const auto& r : backend.received())
            report += r.method + " " + r.path + (r.has_query ? "?" + r.query : "") + "\n";
        return report + "pending: " + pending().dump() + "\n";
    }
};

}  // namespace

// The service answers the transcription with a server error, then with a redirect that a
// POST does not follow, then with the words: the recording waits on disk through both
// failures and the words are filed once.
TEST_F(Capture, ADictationSurvivesAServerErrorAndARedirectAndIsFiledOnce) {
    backend.queue("POST", "/api/transcribe", Reply::json(500, {{"error", "transcriber down"}}));
    Reply moved = Reply::text(307, "", "text/html");
    moved.headers = {{"Location", backend.url() + "/elsewhere"}};
    backend.queue("POST", "/api/transcribe", moved);
    backend.queue(
        "POST", "/api/transcribe",
        Reply::json(200, {{"transcript", " water the ferns "}, {"audio_path", "u/rec.webm"}, {"capture_id", "cap-v"}}));

    ASSERT_NO_FATAL_FAILURE(signed_in_before());
    start();
    ASSERT_TRUE(backend.wait_until([&] { return !backend.received("GET", "/rest/v1/profiles").empty(); }, 30s))
        << "the palette never read its context";
    ASSERT_TRUE(summon()) << "the palette did not come up with the keyboard";
    ASSERT_TRUE(wait_until([&] { return showing({{"state", "idle"}, {"signedIn", true}}); }, 10s));

    // Talk, then Enter when done.
    key("ctrl+space");
    ASSERT_TRUE(wait_until(
        [&] {
            return showing({{"state", "listening"}, {"heard", true}});
        },
        20s))
        << "the palette never recorded: " << (shown() ? shown()->dump() : "nothing shown");
    key("Return");
    ASSERT_TRUE(wait_until(
        [&] {
            return showing({{"state", "idle"}, {"notice", "queued"}});
        },
        20s))
        << "no queued notice: " << (shown() ? shown()->dump() : "nothing shown");
    auto uploads = [&] { return backend.received("POST", "/api/transcribe"); };
    ASSERT_EQ(uploads().size(), 1u);
    ASSERT_EQ(uploads()[0].parts.size(), 1u);
    const std::string recording = uploads()[0].parts[0].content;
    ASSERT_GT(recording.size(), 100u);

    json queued = pending();
    ASSERT_EQ(queued.size(), 1u) << queued.dump();
    const std::string id = queued[0].value("id", "");
    EXPECT_EQ(queued[0].value("kind", ""), "voice");
    EXPECT_EQ(queued[0].value("hasAudio", false), true);
    EXPECT_EQ(read_file((queue_dir() / (id + ".audio")).string()), recording);

    // The replay at the next summon meets the redirect: the recording stays.
    ASSERT_TRUE(dismiss());
    ASSERT_TRUE(summon());
    ASSERT_TRUE(wait_until([&] { return uploads().size() == 2 && showing({{"flushing", false}}); }, 20s));
    EXPECT_EQ(uploads()[1].parts.at(0).content, recording);
    EXPECT_EQ(pending(), queued);
    EXPECT_EQ(read_file((queue_dir() / (id + ".audio")).string()), recording);
    EXPECT_TRUE(backend.received("POST", "/api/capture").empty());

    // And at the one after, the words come back and are filed.
    ASSERT_TRUE(dismiss());
    ASSERT_TRUE(summon());
    ASSERT_TRUE(backend.wait_until([&] { return !backend.received("POST", "/api/capture").empty(); }, 20s))
        << "the words were never filed";
    ASSERT_TRUE(wait_until([&] { return pending().empty() && audio_files().empty(); }, 10s))
        << "the queue kept " << pending().dump();
    EXPECT_EQ(uploads().size(), 3u);
    EXPECT_EQ(uploads()[2].parts.at(0).content, recording);
    auto filed = backend.received("POST", "/api/capture");
    ASSERT_EQ(filed.size(), 1u);
    json capture = json::parse(filed[0].body);
    EXPECT_EQ(capture["transcript"], "water the ferns");
    EXPECT_EQ(capture["client_key"], id);
    EXPECT_EQ(capture["kind"], "voice");
    EXPECT_EQ(capture["audio_url"], "u/rec.webm");
    EXPECT_EQ(capture["capture_id"], "cap-v");
    EXPECT_EQ(queue_list("parked.json"), json::array());
}
