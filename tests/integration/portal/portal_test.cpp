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

    // A portal that answers the bind request with this response code.
    void start_portal(int bind_response) {
        children.emplace_back(std::vector<std::string>{TEVU_FAKE_PORTAL, std::to_string(bind_response), calls_path},
                              std::vector<std::string>{}, (dir / "portal-output.txt").string());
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
    start_portal(0);
    start(TEVU_DESKTOP);
    EXPECT_TRUE(wait_until([&] { return called("BindShortcuts session ours"); }, 20s)) << "no bind request";
    EXPECT_TRUE(called("shortcut summon preferred_trigger LOGO+SHIFT+space"));
    std::optional<XWindow> palette;
    ASSERT_TRUE(wait_until([&] { return (palette = window_named("quorvel")).has_value(); }, 20s));
    press();
    EXPECT_TRUE(wait_until([&] { return mapped(palette->id); }, 10s)) << "Activated did not summon the palette";
    press();
    EXPECT_TRUE(wait_until([&] { return !mapped(palette->id); }, 10s)) << "Activated did not dismiss the palette";
    EXPECT_EQ(read_file(log_path).find(kFailure), std::string::npos) << read_file(log_path);
}

TEST_F(Portal, WhereThePortalBindsNothingTheShortcutCountsAsFailed) {
    struct Case {
        std::optional<int> bind_response;  // none: no portal on the bus
        std::string logged;
    };
    for (const Case& c : {Case{1, "the desktop portal did not bind cmd+shift+space (response 1)"},
                          Case{2, "the desktop portal did not bind cmd+shift+space (response 2)"},
                          Case{std::nullopt,
                               "no desktop portal offers global shortcuts in this Wayland session, and "
                               "another application's keys never reach cmd+shift+space"}}) {
        SCOPED_TRACE(c.logged);
        children.clear();
        fs::remove(log_path);
        fs::remove(record_path);
        ASSERT_TRUE(wait_until([] { return !bus_name_owned("com.tevu.desktop") && !bus_name_owned(kPortal); }, 10s));
        if (c.bind_response) start_portal(*c.bind_response);
        start(TEVU_TEST_APP);
        EXPECT_TRUE(
            wait_until([&] { return read_file(log_path).find(kFailure + c.logged + "\n") != std::string::npos; }, 20s))
            << read_file(log_path);
        auto loaded = palette_loaded();
        ASSERT_TRUE(loaded);
        // The page asks after loading, long after the portal's answer.
        EXPECT_EQ((*loaded)["results"][6], json({{"ok", {{"bound", false}}}}));
        EXPECT_TRUE(children.back().running());
    }
}
