/*
 * Tests the calls that open the main and settings windows on demand and hide them again when they
 * are asked to close. The fixture tests drive a RecordingShell and compare its log with exact
 * lists, so both the effects and their order are pinned. Opening hides the dropdown, makes the
 * window if it does not exist yet, then sets the Regular policy, shows and focuses. Closing hides
 * the window and returns to Accessory once the other one is not visible. Setup clears the log so
 * that its own effects stay out of the comparisons.
 */
#include <gtest/gtest.h>

#include "config/config.hpp"
#include "lib/on_demand.hpp"
#include "tests/unit/lib/support.hpp"

using namespace tevu;
using namespace tevu::app;
using Log = std::vector<std::string>;

namespace {

class OnDemand : public ::testing::Test {
protected:
    shell::RecordingShell app;
    int reads = 0;
    std::string base = "http://127.0.0.1:9/app";
    // Captures the fixture and not a copy of the address, so a test can change base between calls
    // and see in reads how often the address was fetched.
    BaseUrl api_base = [this] {
        ++reads;
        return base;
    };

    void SetUp() override {
        test::prepare(app, {"palette", "toast", "dropdown", "overlay"});
        app.windows["dropdown"].visible = true;
        (void)app.set_activation_policy(shell::ActivationPolicy::Accessory);
        // Drops what the setup itself logged, such as the policy change; the exact comparisons in
        // the tests would otherwise start with it.
        app.log.clear();
    }
};

}  // namespace

TEST(OnDemandSpecs, AreOrdinaryWindowsThatOnlyHide) {
    auto main = main_window_spec("https://example.test");
    EXPECT_EQ(main.label, "main");
    EXPECT_EQ(main.url, "https://example.test");
    EXPECT_EQ(main.title, std::string(BRAND));
    EXPECT_EQ(main.size, (shell::LogicalSize{1280, 850}));
    EXPECT_FALSE(main.min_size);
    auto settings = settings_window_spec();
    EXPECT_EQ(settings.label, "settings");
    EXPECT_EQ(settings.url, "settings.html");
    EXPECT_EQ(settings.title, std::string(BRAND) + " \u2014 Calendar sync");
    EXPECT_EQ(settings.size, (shell::LogicalSize{600, 640}));
    EXPECT_EQ(settings.min_size, (shell::LogicalSize{420, 420}));
    // Both windows share these flags. closable is false in keeping with on_window_event, which
    // answers a close request by hiding the window and keeping it.
    for (const auto& s : {main, settings}) {
        EXPECT_TRUE(s.resizable && s.decorations && s.focusable && s.shadow && s.app_menu) << s.label;
        EXPECT_FALSE(s.transparent || s.always_on_top || s.all_workspaces || s.skip_taskbar || s.closable) << s.label;
        EXPECT_EQ(s.corner_radius, 0) << s.label;
        EXPECT_TRUE(s.share_process_with.empty()) << s.label;
    }
}

TEST(OnDemandUrls, OnlyAbsoluteAddressesOpen) {
    struct Case {
        const char* text;
        bool absolute;
    };
    const Case cases[] = {
        {"https://app.example.test", true},
        {"http://127.0.0.1:8080", true},
        {"http://[::1]:9/x?y#z", true},
        {"", false},
        {"not a url", false},
        {"app.example.test", false},
        {"://missing", false},
        {"/relative/path", false},
        {"http://bad host", false},
        {"https://", false},
        {"mailto:someone@example.test", true},
    };
    for (const auto& c : cases) EXPECT_EQ(is_absolute_url(c.text), c.absolute) << c.text;
}

TEST_F(OnDemand, FirstOpenMakesMainThenShowsTheSameWindow) {
    open_tevu(app, api_base);
    EXPECT_EQ(app.log, (Log{"dropdown.hide", "create main", "policy regular", "main.show", "main.focus"}));
    EXPECT_EQ(app.windows["main"].spec.url, base);
    EXPECT_EQ(app.activation_policy(), shell::ActivationPolicy::Regular);
    EXPECT_TRUE(app.entries("hand_back_focus").empty());

    app.log.clear();
    // Changing the address between the two openings tells reuse from remaking: a second creation
    // would raise reads to 2 and store the new URL.
    base = "http://127.0.0.1:9/elsewhere";
    open_tevu(app, api_base);
    // Kept unchanged: the base URL is not read again, nothing is made anew.
    EXPECT_EQ(app.log, (Log{"dropdown.hide", "policy regular", "main.show", "main.focus"}));
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(app.windows["main"].spec.url, "http://127.0.0.1:9/app");
}

// The address has to parse before a window is made, and the policy changes only after that, so a
// bad address leaves the app an Accessory with no trace but the hidden dropdown.
TEST_F(OnDemand, AnAddressThatDoesNotParseOnlyHidesTheDropdown) {
    for (const char* text : {"", "not a url"}) {
        base = text;
        app.log.clear();
        open_tevu(app, api_base);
        EXPECT_EQ(app.log, (Log{"dropdown.hide"})) << text;
        EXPECT_EQ(app.activation_policy(), shell::ActivationPolicy::Accessory);
    }
    // The settings window still opens.
    app.log.clear();
    // This window's URL is the fixed settings.html, so the bad base address left over from the
    // loop has no effect on it.
    open_calendar_sync(app);
    EXPECT_EQ(app.log, (Log{"dropdown.hide", "create settings", "policy regular", "settings.show", "settings.focus"}));
}

// A failed creation ends the opening before the policy changes. It is not remembered either: the
// next call reads the address again, hence 2 reads, and makes the window.
TEST_F(OnDemand, AWindowThatCannotBeMadeIsTriedAgain) {
    app.fail_create = "main";
    open_tevu(app, api_base);
    EXPECT_EQ(app.log, (Log{"dropdown.hide"}));
    EXPECT_EQ(app.activation_policy(), shell::ActivationPolicy::Accessory);
    app.fail_create.clear();
    open_tevu(app, api_base);
    EXPECT_EQ(reads, 2);
    EXPECT_TRUE(app.has_window("main"));

    app.fail_create = "settings";
    app.log.clear();
    open_calendar_sync(app);
    EXPECT_EQ(app.log, (Log{"dropdown.hide"}));
}

TEST_F(OnDemand, WithoutDropdownTheWindowStillOpens) {
    app.windows.erase("dropdown");
    open_calendar_sync(app);
    // The window exists by now, so this call adds policy, show and focus to the log but no second
    // create.
    open_calendar_sync(app);
    EXPECT_EQ(app.log, (Log{"create settings", "policy regular", "settings.show", "settings.focus", "policy regular",
                            "settings.show", "settings.focus"}));
}

TEST_F(OnDemand, ClosingHidesAndTheAccessoryPolicyReturnsWhenTheOtherIsNotVisible) {
    using shell::WindowEventKind;
    struct Case {
        const char* name;
        const char* closed;
        std::optional<bool> other_visible;  // none: the other window does not exist
        bool other_unreadable;
        Log expect;
    };
    // Focus is handed back and the policy returns to Accessory together, and only when the other
    // window is not known to be visible. A missing window counts as not visible, and so does one
    // whose visibility query fails: in the last case visible is true, yet the failure decides.
    const Case cases[] = {
        {"main, settings hidden", "main", false, false, {"main.hide", "policy accessory", "hand_back_focus"}},
        {"main, settings visible", "main", true, false, {"main.hide"}},
        {"main, no settings", "main", std::nullopt, false, {"main.hide", "policy accessory", "hand_back_focus"}},
        {"settings, main visible", "settings", true, false, {"settings.hide"}},
        {"settings, main unreadable", "settings", true, true, {"settings.hide", "policy accessory", "hand_back_focus"}},
    };
    for (const auto& c : cases) {
        shell::RecordingShell a;
        test::prepare(a, {"main", "settings"});
        // One side must be a std::string, since comparing two const char pointers would compare
        // addresses and not text.
        std::string other = std::string(c.closed) == "main" ? "settings" : "main";
        (void)a.set_activation_policy(shell::ActivationPolicy::Regular);
        a.windows[c.closed].visible = true;
        if (c.other_visible) {
            a.windows[other].visible = *c.other_visible;
            a.windows[other].visibility_fails = c.other_unreadable;
        } else {
            a.windows.erase(other);
        }
        a.log.clear();
        on_window_event(a, {c.closed, WindowEventKind::CloseRequested});
        EXPECT_EQ(a.log, c.expect) << c.name;
        EXPECT_TRUE(a.has_window(c.closed)) << c.name;  // hidden, never closed
    }
}

TEST_F(OnDemand, OtherEventsAndOtherWindowsAreLeftToTheShell) {
    using shell::WindowEventKind;
    app.add_window("main", true);
    app.add_window("mainly", true);
    // Labels must match in full: "mainly" merely begins with "main", and "Main" differs in case.
    // Focus changes of main itself cause nothing here either.
    const shell::WindowEvent events[] = {
        {"main", WindowEventKind::Focused},           {"main", WindowEventKind::Unfocused},
        {"palette", WindowEventKind::CloseRequested}, {"toast", WindowEventKind::CloseRequested},
        {"mainly", WindowEventKind::CloseRequested},  {"Main", WindowEventKind::CloseRequested},
    };
    for (const auto& e : events) on_window_event(app, e);
    EXPECT_TRUE(app.log.empty());
}

TEST_F(OnDemand, CommandsAnswerNull) {
    Router router;
    register_window_commands(router, api_base);
    for (const char* name : {"open_tevu", "open_calendar_sync"}) {
        test::Answer answer;
        // The stray argument must not make the command fail.
        ASSERT_TRUE(router.dispatch(app, test::page_call(name, {{"junk", 1}}, answer.reply())));
        auto r = answer.get();
        ASSERT_TRUE(r) << name;
        EXPECT_TRUE(r->is_null());
    }
    EXPECT_TRUE(app.has_window("main"));
    EXPECT_TRUE(app.has_window("settings"));
}
