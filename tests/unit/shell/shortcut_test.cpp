/*
 * Checks how one shortcut text, such as "cmd+shift+space", is turned into three notations: the
 * accelerator for the key binder, the label the user reads and the trigger for the desktop portal.
 * It also covers how a Wayland session is told from the environment, and how the script given to
 * pages gets its values filled in.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "lib/lifecycle.hpp"
#include "shell/gtk/bridge.hpp"
#include "shell/gtk/portal_shortcut.hpp"
#include "shell/gtk/shortcut.hpp"

using namespace tevu::shell::gtk;

TEST(Shortcut, AcceleratorNotation) {
    struct Case {
        const char* in;
        const char* out;  // nullptr: refused
    };
    // Modifier names are read without regard to case, and "cmd" and "super" both become <Super>.
    // An empty part is refused wherever it stands, as in "cmd+", "+space" and "cmd++space", and so
    // is an unknown modifier like "hyper".
    const Case cases[] = {
        {"cmd+shift+space", "<Super><Shift>space"},
        {"ctrl+alt+space", "<Control><Alt>space"},
        {"CMD+Shift+Space", "<Super><Shift>space"},
        {"ctrl+alt+k", "<Control><Alt>k"},
        {"super+f5", "<Super>f5"},
        {"space", "space"},
        {"cmd+", nullptr},
        {"+space", nullptr},
        {"hyper+space", nullptr},
        {"", nullptr},
        {"cmd++space", nullptr},
    };
    for (const auto& c : cases) {
        auto r = keybinder_accelerator(c.in);
        if (c.out) {
            ASSERT_TRUE(r.ok()) << c.in << ": " << r.error();
            EXPECT_EQ(*r, c.out);
        } else {
            EXPECT_FALSE(r.ok()) << c.in;
        }
    }
}

// The key as the user reads it, in the log, the menu and the pages alike.
TEST(Shortcut, LabelsNameTheKeysAsTheUserReadsThem) {
    // "CONTROL" and "Option" are accepted as other names for Ctrl and Alt, and a single letter is
    // shown as a capital.
    const std::pair<const char*, const char*> cases[] = {
        {"ctrl+alt+space", "Ctrl+Alt+Space"}, {"cmd+shift+space", "Super+Shift+Space"},
        {"CONTROL+Option+k", "Ctrl+Alt+K"},   {"super+f5", "Super+F5"},
        {"shift+return", "Shift+Return"},
    };
    for (auto [in, out] : cases) EXPECT_EQ(shortcut_label(in), out) << in;
    // Ties the two constants together: whoever changes the summon shortcut has to change its
    // written form too.
    EXPECT_EQ(shortcut_label(tevu::app::kSummonShortcut), tevu::app::kSummonKeyCaps);
}

TEST(Shortcut, PortalTriggers) {
    // The portal calls the Super key LOGO. Modifiers are capitals joined by plus signs, while the
    // key keeps its small letters.
    const std::pair<const char*, const char*> cases[] = {
        {"ctrl+alt+space", "CTRL+ALT+space"}, {"cmd+shift+space", "LOGO+SHIFT+space"}, {"super+k", "LOGO+k"}};
    for (auto [in, out] : cases) {
        auto r = portal_trigger(in);
        ASSERT_TRUE(r.ok()) << in << ": " << r.error();
        EXPECT_EQ(*r, out) << in;
    }
}

TEST(Shortcut, WaylandSessionsAreRecognised) {
    struct Case {
        const char* wayland_display;
        const char* session_type;
        bool wayland;
    };
    // Either variable is enough to mean Wayland. An empty WAYLAND_DISPLAY counts as unset, as the
    // last case shows.
    const Case cases[] = {
        {nullptr, nullptr, false}, {"wayland-0", nullptr, true}, {nullptr, "wayland", true},
        {nullptr, "x11", false},   {"", "x11", false},
    };
    for (const auto& c : cases) {
        // The environment belongs to the whole process, so a null has to unset what the previous
        // case left, and both variables are cleared after the loop.
        c.wayland_display ? ::setenv("WAYLAND_DISPLAY", c.wayland_display, 1) : ::unsetenv("WAYLAND_DISPLAY");
        c.session_type ? ::setenv("XDG_SESSION_TYPE", c.session_type, 1) : ::unsetenv("XDG_SESSION_TYPE");
        EXPECT_EQ(wayland_session(), c.wayland)
            << (c.wayland_display ? c.wayland_display : "-") << " " << (c.session_type ? c.session_type : "-");
    }
    ::unsetenv("WAYLAND_DISPLAY");
    ::unsetenv("XDG_SESSION_TYPE");
}

TEST(Bridge, ScriptCarriesTheWindowLabelAsJson) {
    // The quote in the label must arrive escaped, or it would end the string literal in the script
    // early.
    auto script = bridge_script("pal\"ette", "0123abcd");
    EXPECT_NE(script.find("var label = \"pal\\\"ette\";"), std::string::npos);
    EXPECT_NE(script.find("var key = \"0123abcd\";"), std::string::npos);
    // No placeholder may be left over, in this check and the two at the end.
    EXPECT_EQ(script.find("__KEY__"), std::string::npos);
    EXPECT_NE(script.find("\"tevu://focus-changed\""), std::string::npos);
    EXPECT_EQ(script.find("__LABEL__"), std::string::npos);
    EXPECT_EQ(script.find("__FOCUS__"), std::string::npos);
}
