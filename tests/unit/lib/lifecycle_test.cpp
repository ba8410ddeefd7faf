/*
 * These tests run the application's setup and its summon handling against a recording shell, which
 * logs each call in order instead of opening real windows. setup registers the shortcut and the
 * action, makes the windows, then runs the tray and background parts; the tests check that order,
 * what a failure stops, and what is remembered in the shell's managed state. That state links the
 * parts: a failed shortcut is stored there, reported through shortcut_status and sent to the
 * pages. The last tests cover run events, the command router and the state registry itself.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>

#include "config/config.hpp"
#include "lib/lifecycle.hpp"
#include "lib/placement.hpp"
#include "lib/windows.hpp"
#include "shell/double/recording_shell.hpp"

namespace fs = std::filesystem;
using namespace tevu;
using namespace tevu::app;

namespace {

// Gives each test a fresh recording shell and an empty home directory of its own.
class Lifecycle : public ::testing::Test {
protected:
    shell::RecordingShell app;
    // The process id keeps test processes that run at the same time out of each other's directory.
    fs::path home = fs::temp_directory_path() / ("tevu-lifecycle-" + std::to_string(::getpid()));

    void SetUp() override {
        fs::remove_all(home);
        fs::create_directories(home);
        ::setenv("HOME", home.c_str(), 1);
        ::unsetenv("XDG_DATA_HOME");
        // Must come before setup or any get(), because get() throws for a type that hasn't been
        // registered.
        manage_shell_state(app.state());
        // One 1920 by 1080 monitor with the cursor on it; the overlay's expected position and size
        // come from these numbers.
        app.monitors = std::vector<shell::Monitor>{{"m", {0, 0}, {1920, 1080}, 1, {}, {}}};
        app.cursor = shell::CursorPosition{5, 5};
    }
    void TearDown() override { fs::remove_all(home); }

    // The path follows from HOME with XDG_DATA_HOME unset. A missing file reads as an empty
    // string, so "nothing logged" needs no separate check.
    std::string read_log() {
        std::ifstream in(home / ".local/share/com.tevu.desktop/panic.log");
        return {std::istreambuf_iterator<char>(in), {}};
    }
    bool unbound() { return app.state().get<ShortcutUnbound>().value.load(); }
    // Asks the same function the pages' command uses, fed from the shell's managed state.
    nlohmann::json status() {
        return shortcut_status(app.state().get<ShortcutUnbound>(), app.state().get<SummonAction>());
    }
};

}  // namespace

TEST(ResidentWindows, AreMadeAsTheTableSays) {
    auto specs = resident_window_specs();
    struct Expect {
        const char* label;
        const char* url;
        std::string title;
        double w, h;
        bool focusable, shadow;
        double radius;
        const char* shares;
    };
    const std::string brand(BRAND);
    // Rows stand in the order in which setup makes the windows. The palette comes first and shares
    // with no one; the other three name it as the window whose process they share. Only the
    // palette and the dropdown can take focus.
    const Expect expect[] = {
        {"palette", "palette.html", brand, 640, 132, true, true, 18, ""},
        {"toast", "toast.html", brand + " receipt", 430, 62, false, true, 14, "palette"},
        {"dropdown", "menubar.html", brand + " agenda", 320, 300, true, true, 14, "palette"},
        {"overlay", "overlay.html", "", 1440, 900, false, false, 0, "palette"},
    };
    // The rows are matched by index, so a window added to the table needs a row at the same place
    // here.
    for (size_t i = 0; i < specs.size(); ++i) {
        const auto& s = specs[i];
        const auto& e = expect[i];
        EXPECT_EQ(s.label, e.label);
        EXPECT_EQ(s.url, e.url);
        EXPECT_EQ(s.title, e.title);
        // The extra parentheses keep the comma inside the braces from splitting the macro's
        // arguments.
        EXPECT_EQ(s.size, (shell::LogicalSize{e.w, e.h})) << e.label;
        EXPECT_EQ(s.focusable, e.focusable) << e.label;
        EXPECT_EQ(s.shadow, e.shadow) << e.label;
        EXPECT_EQ(s.corner_radius, e.radius) << e.label;
        EXPECT_EQ(s.share_process_with, e.shares) << e.label;
        // The shared attributes.
        EXPECT_FALSE(s.resizable);
        EXPECT_FALSE(s.decorations);
        EXPECT_TRUE(s.transparent && s.always_on_top && s.all_workspaces && s.skip_taskbar);
        EXPECT_FALSE(s.closable);
    }
    // Other code can use the constant for the palette's width, so the table has to agree with it.
    EXPECT_EQ(specs[0].size.width, PALETTE_W);
}

TEST_F(Lifecycle, SetupRunsItsStepsInOrder) {
    std::vector<std::string> order;
    SetupParts parts;
    parts.build_tray = [&](shell::Shell&) -> Status {
        // The tray and background parts write to the shell's own log, so a single comparison can
        // check their place among the shell's calls.
        app.log.push_back("tray");
        return ok();
    };
    parts.background = {[&](shell::Shell&) { app.log.push_back("update loop"); },
                        [&](shell::Shell&) { app.log.push_back("launch sync"); }};
    ASSERT_TRUE(setup(app, parts).ok());
    // The key before anything that may wait on another service.
    EXPECT_EQ(app.log,
              (std::vector<std::string>{"policy accessory", "shortcut ctrl+alt+space", "action summon",
                                        "create palette", "create toast", "create dropdown", "create overlay",
                                        "palette.over_fullscreen", "toast.over_fullscreen", "dropdown.over_fullscreen",
                                        "overlay.over_fullscreen", "tray", "update loop", "launch sync"}));
    // Setup leaves all four windows hidden; showing them is left to a summon.
    for (auto l : {kPalette, kToast, kDropdown, kOverlay}) EXPECT_FALSE(app.windows.at(std::string(l)).visible);
    EXPECT_FALSE(unbound());
    // A bound shortcut gives no "reason" member at all.
    EXPECT_EQ(status(), nlohmann::json({{"bound", true}, {"action_used", false}}));
    EXPECT_EQ(read_log(), "");
}

TEST_F(Lifecycle, TheSummonActionTogglesThePaletteAlsoWithoutAShortcut) {
    // The second pass lets the shortcut fail, to show that the action is registered and works on
    // its own. Each pass needs a new shell, because setup and the toggles change its windows and
    // state.
    for (bool shortcut_taken : {false, true}) {
        shell::RecordingShell shell;
        manage_shell_state(shell.state());
        shell.monitors = app.monitors;
        shell.cursor = app.cursor;
        if (shortcut_taken) shell.shortcut_outcome = shell::ShortcutFailure{shell::ShortcutProblem::Taken, "taken"};
        ASSERT_TRUE(setup(shell, SetupParts{}).ok());
        ASSERT_TRUE(shell.actions.contains("summon")) << shortcut_taken;
        shell.actions.at("summon")(shell);
        EXPECT_TRUE(shell.windows.at(std::string(kPalette)).visible) << shortcut_taken;
        // A later press, not part of the first.
        shell.state().get<SummonAction>().last.value() -= kSummonActionQuiet;
        shell.actions.at("summon")(shell);
        EXPECT_FALSE(shell.windows.at(std::string(kPalette)).visible) << shortcut_taken;
    }
}

TEST_F(Lifecycle, AWindowThatCannotBeMadeEndsSetupAtOnce) {
    app.fail_create = "toast";
    bool tray = false, background = false;
    SetupParts parts{[&](shell::Shell&) -> Status {
                         tray = true;
                         return ok();
                     },
                     {[&](shell::Shell&) { background = true; }}};
    auto r = setup(app, parts);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "cannot create window toast");
    // The palette was made, the toast failed and the dropdown and overlay were not tried. Windows
    // already made are not what setup reports; its error names the one that failed.
    EXPECT_EQ(app.entries("create"), (std::vector<std::string>{"create palette"}));
    // This step comes after all the windows are made, so even the finished palette hasn't had it.
    EXPECT_TRUE(app.entries("palette.over_fullscreen").empty());
    EXPECT_FALSE(tray);
    EXPECT_FALSE(background);
    // The shortcut is registered before the windows, so it is already in place when setup gives
    // up.
    EXPECT_EQ(app.entries("shortcut").size(), 1u);
}

TEST_F(Lifecycle, ATrayThatCannotBeMadeEndsSetup) {
    bool background = false;
    SetupParts parts{[](shell::Shell&) -> Status { return fail("no tray"); },
                     {[&](shell::Shell&) { background = true; }}};
    auto r = setup(app, parts);
    ASSERT_FALSE(r.ok());
    // The tray's own error text is passed on unchanged.
    EXPECT_EQ(r.error(), "no tray");
    // Background work starts only after the tray has succeeded.
    EXPECT_FALSE(background);
    EXPECT_EQ(app.entries("shortcut").size(), 1u);
}

TEST_F(Lifecycle, AFailedPolicySwitchIsIgnored) {
    app.policy_outcome = fail("no policy");
    EXPECT_TRUE(setup(app, {}).ok());
    // The policy switch is the first step, so four created windows show that setup went on past
    // its failure.
    EXPECT_EQ(app.entries("create").size(), 4u);
}

TEST_F(Lifecycle, AShortcutThatCannotRegisterIsLoggedAndRemembered) {
    app.shortcut_outcome =
        shell::ShortcutFailure{shell::ShortcutProblem::Taken, "Ctrl+Alt+Space is taken by another application"};
    bool background = false;
    // A null tray builder skips that step, and the background parts still run.
    SetupParts parts{nullptr, {[&](shell::Shell&) { background = true; }}};
    ASSERT_TRUE(setup(app, parts).ok());
    // Unlike a window or tray failure, a refused shortcut doesn't end setup.
    EXPECT_TRUE(background);
    EXPECT_TRUE(unbound());
    EXPECT_EQ(status(), nlohmann::json({{"bound", false}, {"reason", "taken"}, {"action_used", false}}));
    // The number in brackets varies from run to run, so it is matched as digits, while the rest of
    // the line must match exactly, with its advice on binding a key to the summon action.
    std::regex line(
        R"(\[\d+\] summon shortcut failed to register: Ctrl\+Alt\+Space is taken by another application; to summon )"
        R"(the palette with a key, bind a shortcut of the desktop's own to the command gapplication action )"
        R"(com\.tevu\.desktop summon\n)");
    // regex_match has to cover the whole file, so this also proves that only one line was written.
    EXPECT_TRUE(std::regex_match(read_log(), line)) << read_log();
}

// The service's answer may come after the pages asked: they are told again, with why.
TEST_F(Lifecycle, ALateAnswerIsRememberedWithItsReasonAndSentToThePages) {
    struct Case {
        shell::ShortcutProblem problem;
        const char* reason;
    };
    for (const Case& c :
         {Case{shell::ShortcutProblem::Taken, "taken"}, Case{shell::ShortcutProblem::NoPortal, "no_portal"},
          Case{shell::ShortcutProblem::NotBound, "not_bound"}, Case{shell::ShortcutProblem::Refused, "refused"}}) {
        // A new shell for each problem keeps the log and the remembered reason of one case out of
        // the next.
        shell::RecordingShell shell;
        manage_shell_state(shell.state());
        ASSERT_TRUE(setup(shell, {}).ok());
        // Setup leaves a callback with the shell for an answer that arrives after it has returned.
        ASSERT_TRUE(shell.shortcut_settled);
        EXPECT_TRUE(shell.entries("emit").empty());
        shell.shortcut_settled(shell, shell::ShortcutFailure{c.problem, "why"});
        nlohmann::json want = {{"bound", false}, {"reason", c.reason}, {"action_used", false}};
        EXPECT_EQ(shortcut_status(shell.state().get<ShortcutUnbound>(), shell.state().get<SummonAction>()), want);
        // The pages receive the same JSON that shortcut_status returns, so they can treat a late
        // notice and an asked-for answer alike. The library writes object keys in sorted order,
        // which makes the text comparable.
        EXPECT_EQ(shell.entries("emit"), (std::vector<std::string>{"emit shortcut-status " + want.dump()}));
    }
    // Bound after all: nothing to tell.
    ASSERT_TRUE(setup(app, {}).ok());
    // An empty optional means no failure.
    app.shortcut_settled(app, std::nullopt);
    EXPECT_FALSE(unbound());
    EXPECT_TRUE(app.entries("emit").empty());
}

TEST_F(Lifecycle, WithoutHomeTheFlagIsSetAndNothingWritten) {
    ::unsetenv("HOME");
    app.shortcut_outcome = shell::ShortcutFailure{shell::ShortcutProblem::Taken, "taken"};
    ASSERT_TRUE(setup(app, {}).ok());
    EXPECT_TRUE(unbound());
    // Without HOME the log has no place to go, yet setup succeeds and the failure is still
    // remembered in the flag.
    EXPECT_TRUE(fs::is_empty(home));
}

// A held key that the desktop repeats, or a flood on the bus, is one press.
TEST(SummonActivations, CloseTogetherTheyAreOnePress) {
    using namespace std::chrono;
    SummonAction action;
    steady_clock::time_point t0{seconds(100)};
    struct Step {
        milliseconds at;
        bool press;
    };
    // Each call, refused or not, restarts the quiet time. 249 is 209 ms after 40 and is refused,
    // while 600 is 351 ms after 249 and counts. A gap of exactly 250 ms counts too, as from 680 to
    // 930 and from 930 to 1180.
    const Step steps[] = {
        {0ms, true},   {1ms, false},   {40ms, false},  {249ms, false},  // each within the quiet time of the last
        {600ms, true}, {640ms, false}, {680ms, false},                  // a desktop's key repeat
        {930ms, true}, {1180ms, true},
    };
    // The same action value is passed through all the steps, so each result depends on the ones
    // before it.
    for (const auto& s : steps) EXPECT_EQ(take_summon_activation(action, t0 + s.at), s.press) << s.at.count();
}

TEST_F(Lifecycle, TheFirstUseOfTheActionIsToldBeforeItsToggle) {
    app.shortcut_outcome = shell::ShortcutFailure{shell::ShortcutProblem::NoPortal, "no portal"};
    ASSERT_TRUE(setup(app, {}).ok());
    app.log.clear();
    auto t0 = std::chrono::steady_clock::now();
    // The calls are 0.1 ms apart and span about half a second, longer than the quiet time. They
    // still make one press, because the gap is measured from the latest call and not from the
    // first.
    for (int i = 0; i < 5000; ++i) on_summon_action(app, t0 + std::chrono::microseconds(100 * i));
    nlohmann::json told = {{"bound", false}, {"reason", "no_portal"}, {"action_used", true}};
    // The status with action_used set goes out before the summon, so the pages know that the
    // action works by the time the palette opens.
    EXPECT_EQ(app.entries("emit"),
              (std::vector<std::string>{"emit shortcut-status " + told.dump(), "emit summon null"}));
    EXPECT_EQ(status(), told);
    // Roughly 1.5 seconds after the last of the flood, so this is a second press and closes the
    // palette.
    on_summon_action(app, t0 + std::chrono::seconds(2));
    EXPECT_EQ(app.entries("emit").back(), "emit dismissed null");
}

TEST_F(Lifecycle, OnePressTogglesReleasesDoNothing) {
    ASSERT_TRUE(setup(app, {}).ok());
    ASSERT_TRUE(app.shortcut_handler);
    app.log.clear();
    // A release does nothing even when no press came before it.
    app.shortcut_handler(app, shell::ShortcutState::Released);
    EXPECT_TRUE(app.log.empty());
    app.shortcut_handler(app, shell::ShortcutState::Pressed);
    EXPECT_EQ(app.entries("emit"), (std::vector<std::string>{"emit summon null"}));
    // The palette and the overlay are shown together and, below, hidden together.
    EXPECT_TRUE(app.windows.at("palette").visible && app.windows.at("overlay").visible);
    app.shortcut_handler(app, shell::ShortcutState::Released);
    app.shortcut_handler(app, shell::ShortcutState::Pressed);
    EXPECT_EQ(app.entries("emit"), (std::vector<std::string>{"emit summon null", "emit dismissed null"}));
    EXPECT_FALSE(app.windows.at("palette").visible || app.windows.at("overlay").visible);
    // Focus goes back to the earlier application on the dismissal only, not on the summon.
    EXPECT_EQ(app.entries("hand_back_focus").size(), 1u);
}

TEST_F(Lifecycle, AnUnreadablePaletteAlwaysTakesTheSummonPath) {
    ASSERT_TRUE(setup(app, {}).ok());
    app.windows.at("palette").visible = true;
    // The palette is visible, but asking for that fails. The failure is taken as "not visible", so
    // a press summons it and can't dismiss a palette whose state is unknown.
    app.windows.at("palette").visibility_fails = true;
    app.log.clear();
    on_summon_shortcut(app, shell::ShortcutState::Pressed);
    EXPECT_EQ(app.entries("emit"), (std::vector<std::string>{"emit summon null"}));
    // Without a palette: the summon path, which shows the overlay and sends nothing.
    app.windows.erase("palette");
    app.log.clear();
    on_summon_shortcut(app, shell::ShortcutState::Pressed);
    // The overlay is fitted to the monitor under the cursor, and no "emit" entry follows because
    // there is no palette to receive it.
    EXPECT_EQ(app.log, (std::vector<std::string>{"overlay.position 0,0", "overlay.size 1920,1080", "overlay.show"}));
}

TEST_F(Lifecycle, OnlyAReopenRequestCallsReopen) {
    int reopened = 0;
    auto reopen = [&](shell::Shell&) { ++reopened; };
    on_run_event(app, {shell::RunEventKind::Ready}, reopen);
    on_run_event(app, {shell::RunEventKind::Exit}, reopen);
    EXPECT_EQ(reopened, 0);
    on_run_event(app, {shell::RunEventKind::Reopen}, reopen);
    EXPECT_EQ(reopened, 1);
    // A null handler must be accepted and the request dropped.
    on_run_event(app, {shell::RunEventKind::Reopen}, nullptr);  // no re-open handler yet
    EXPECT_TRUE(app.entries("exit").empty());
}

TEST_F(Lifecycle, ShortcutStatusThroughTheRouter) {
    Router router;
    register_shell_commands(router);
    // The problem is kept as an integer in the state, hence the cast. Both fields are set by hand
    // here to test the command without running setup.
    app.state().get<ShortcutUnbound>().problem = static_cast<int>(shell::ShortcutProblem::NotBound);
    app.state().get<ShortcutUnbound>().value = true;
    std::optional<Result<nlohmann::json>> answer;
    // The command takes no arguments and must ignore any that are sent. Its answer comes through
    // the callback, not as a return value.
    router.dispatch(app, {"palette", "shortcut_status", {{"ignored", 1}}, false, [&](Result<nlohmann::json> r) {
                              answer = std::move(r);
                          }});
    // Checks that the callback ran and that it carried a success, before both layers are
    // dereferenced below.
    ASSERT_TRUE(answer && answer->ok());
    EXPECT_EQ(**answer, nlohmann::json({{"bound", false}, {"reason", "not_bound"}, {"action_used", false}}));
}

TEST(ManagedState, ShellValuesAreRegisteredOncePerType) {
    shell::StateRegistry state;
    struct Auth {
        int id = 7;
    };
    EXPECT_TRUE(state.manage(std::make_shared<Auth>()));  // the session's slot comes first
    manage_shell_state(state);
    // The Auth value plus the five that manage_shell_state adds, which are the types read below.
    EXPECT_EQ(state.size(), 6u);
    EXPECT_EQ(state.get<ToastGen>().value.load(), 0u);
    EXPECT_TRUE(state.get<DropdownFocus>().lost.load());
    EXPECT_FALSE(state.get<UpdateReady>().version.has_value());
    EXPECT_FALSE(state.get<ShortcutUnbound>().value.load());
    EXPECT_FALSE(state.get<SummonAction>().used.load());
    // A second value of a registered type is refused with false, so references to the first one
    // stay valid.
    EXPECT_FALSE(state.manage(std::make_shared<ToastGen>()));  // the first one stays
    EXPECT_EQ(state.get<Auth>().id, 7);
    EXPECT_EQ(state.try_get<int>(), nullptr);
    // get() treats a type that was never registered as a programming error and throws, while
    // try_get() answers null.
    EXPECT_THROW(state.get<int>(), Panic);
}
