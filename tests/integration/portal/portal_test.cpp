// The summon shortcut in a Wayland session: the real application (on the test X server,
// told its session is Wayland) binds it through a fake GlobalShortcuts portal that owns
// the portal's name on the session's private bus.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <list>
#include <nlohmann/json.hpp>
#include <sstream>

#include "tests/integration/shell/x_fixture.hpp"

namespace fs = std::filesystem;
using namespace tevu::xtest;
using nlohmann::json;

namespace {

const std::string kPortal = "org.freedesktop.portal.Desktop";
const std::string kFailure = "] summon shortcut failed to register: ";

class Portal : public SessionTest {
protected:
    Portal() : SessionTest("portal", "--x") {}
    std::string record_path, calls_path, log_path;

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(SessionTest::SetUp());
        record_path = (dir / "record.jsonl").string();
        calls_path = (dir / "portal.txt").string();
        log_path = std::string(std::getenv("HOME")) + "/.local/share/com.tevu.desktop/panic.log";
        fs::remove(log_path);
        ASSERT_TRUE(wait_until([] { return !bus_name_owned("com.tevu.desktop") && !bus_name_owned(kPortal); }, 10s));
    }

    std::string failure_report() override {
        return "application output:\n" + read_file(output_path) + "\nportal calls:\n" + read_file(calls_path);
    }

    // A portal that answers the bind request with this response code, or one of the
    // fake's other modes ("created", "created-without-key").
    void start_portal(const std::string& mode) {
        children.emplace_back(std::vector<std::string>{TEVU_FAKE_PORTAL, mode, calls_path}, std::vector<std::string>{},
                              (dir / "portal-output.txt").string());
        ASSERT_TRUE(wait_until([] { return bus_name_owned(kPortal); }, 10s)) << "the fake portal never took its name";
    }

    void start(const std::string& program) {
        std::vector<std::string> env{"TEVU_TEST_RECORD=" + record_path, "NO_AT_BRIDGE=1", "XDG_SESSION_TYPE=wayland"};
        for (const char* v :
             {"TEVU_API_URL=http://127.0.0.1:9", "http_proxy=http://127.0.0.1:9", "https_proxy=http://127.0.0.1:9",
              "HTTPS_PROXY=http://127.0.0.1:9", "ALL_PROXY=http://127.0.0.1:9", "no_proxy=127.0.0.1,localhost",
              "NO_PROXY=127.0.0.1,localhost"})
            env.push_back(v);
        children.emplace_back(std::vector<std::string>{program}, env, output_path);
        ASSERT_TRUE(children.back().started());
    }

    bool called(const std::string& line) { return read_file(calls_path).find(line + "\n") != std::string::npos; }

    static void press() {
        run("gdbus call --session --dest " + kPortal +
            " --object-path /org/freedesktop/portal/desktop --method com.tevu.test.FakePortal.Press >/dev/null 2>&1");
    }

    // What the palette page was told last of the shortcut: its answer at loading, or the
    // event that a later outcome sends.
    std::optional<json> palette_told() {
        std::optional<json> told;
        std::istringstream in(read_file(record_path));
        for (std::string line; std::getline(in, line);) {
            auto r = json::parse(line, nullptr, false);
            if (r.is_discarded() || r.value("page", "") != "palette") continue;
            if (r.value("loaded", false) && !told) told = r["results"][6]["ok"];
            if (r.value("event", "") == "shortcut-status") told = r["payload"];
        }
        return told;
    }

    std::optional<json> palette_loaded() {
        std::optional<json> found;
        wait_until(
            [&] {
                std::istringstream in(read_file(record_path));
                for (std::string line; std::getline(in, line);) {
                    auto r = json::parse(line, nullptr, false);
                    if (!r.is_discarded() && r.value("page", "") == "palette" && r.value("loaded", false)) found = r;
                }
                return found.has_value();
            },
            20s);
        return found;
    }
};

}  // namespace

TEST_F(Portal, TheShortcutIsBoundThroughThePortalAndItsActivationTogglesThePalette) {
    start_portal("0");
    start(TEVU_DESKTOP);
    EXPECT_TRUE(wait_until([&] { return called("BindShortcuts session ours"); }, 20s)) << "no bind request";
    EXPECT_TRUE(called("shortcut summon preferred_trigger CTRL+ALT+space"));
    std::optional<XWindow> palette;
    ASSERT_TRUE(wait_until([&] { return (palette = window_named("quorvel")).has_value(); }, 20s));
    press();
    EXPECT_TRUE(wait_until([&] { return mapped(palette->id); }, 10s)) << "Activated did not summon the palette";
    press();
    EXPECT_TRUE(wait_until([&] { return !mapped(palette->id); }, 10s)) << "Activated did not dismiss the palette";
    EXPECT_EQ(read_file(log_path).find(kFailure), std::string::npos) << read_file(log_path);
}

// A portal that registers what the session is created with (KDE Plasma 5.27) answers a
// bind request by opening its settings: at every start of the app, before the fix.
TEST_F(Portal, APortalThatTakesTheShortcutWithTheSessionIsNotAskedToBindIt) {
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        children.clear();
        ASSERT_TRUE(wait_until([] { return !bus_name_owned("com.tevu.desktop") && !bus_name_owned(kPortal); }, 10s));
        fs::remove(calls_path);
        start_portal("created");
        start(TEVU_DESKTOP);
        std::optional<XWindow> palette;
        ASSERT_TRUE(wait_until([&] { return (palette = window_named("quorvel")).has_value(); }, 20s));
        ASSERT_TRUE(wait_until([&] { return called("created with summon preferred_trigger CTRL+ALT+space"); }, 20s))
            << read_file(calls_path);
        // The same session name at every start: the desktop keeps its key under it.
        EXPECT_TRUE(called("CreateSession session_handle_token com_tevu_desktop"));
        press();
        EXPECT_TRUE(wait_until([&] { return mapped(palette->id); }, 10s)) << "Activated did not summon the palette";
        press();
        EXPECT_TRUE(wait_until([&] { return !mapped(palette->id); }, 10s));
        EXPECT_EQ(read_file(calls_path).find("BindShortcuts"), std::string::npos) << read_file(calls_path);
        EXPECT_EQ(read_file(log_path).find(kFailure), std::string::npos) << read_file(log_path);
    }
}

TEST_F(Portal, WhereThePortalBindsNothingTheShortcutCountsAsFailed) {
    struct Case {
        // none: no portal of the test's; the bus may start an installed one, which here
        // has no backend that offers global shortcuts
        std::optional<std::string> mode;
        std::string logged, reason;
    };
    const std::string no_portal =
        "no desktop portal offers global shortcuts in this Wayland session, so Ctrl+Alt+Space pressed in another "
        "application never reaches the app";
    for (const Case& c :
         {Case{"1", "the desktop portal did not bind Ctrl+Alt+Space (response 1)", "not_bound"},
          Case{"2", "the desktop portal did not bind Ctrl+Alt+Space (response 2)", "not_bound"},
          Case{"created-without-key", "the desktop's shortcut settings give no key to the app's summon shortcut",
               "not_bound"},
          Case{"without-shortcuts", no_portal, "no_portal"}, Case{std::nullopt, no_portal, "no_portal"}}) {
        SCOPED_TRACE(c.logged);
        children.clear();
        fs::remove(log_path);
        fs::remove(record_path);
        fs::remove(calls_path);
        ASSERT_TRUE(wait_until([] { return !bus_name_owned("com.tevu.desktop") && !bus_name_owned(kPortal); }, 10s));
        if (c.mode) start_portal(*c.mode);
        start(TEVU_TEST_APP);
        const std::string advice =
            "; to summon the palette with a key, bind a shortcut of the desktop's own to the command gapplication "
            "action com.tevu.desktop summon\n";
        EXPECT_TRUE(wait_until(
            [&] { return read_file(log_path).find(kFailure + c.logged + advice) != std::string::npos; }, 20s))
            << read_file(log_path);
        ASSERT_TRUE(palette_loaded());
        // Asked at loading, or told when the portal answers later (a portal that has to
        // be started first answers after the page has loaded).
        const json want = {{"bound", false}, {"reason", c.reason}, {"action_used", false}};
        EXPECT_TRUE(wait_until([&] { return palette_told() == want; }, 10s)) << palette_told().value_or(json()).dump();
        if (c.mode == "created-without-key") {
            EXPECT_EQ(read_file(calls_path).find("BindShortcuts"), std::string::npos) << read_file(calls_path);
        }
        EXPECT_TRUE(children.back().running());
    }
}
