// A first sign-in on a desktop whose keyring does not exist yet: storing the session makes
// gnome-keyring ask, in its own prompt (gcr's prompter), for the new keyring's password.
// The prompt takes the focus, which closes the palette; once the sign-in has ended the
// palette comes back with its outcome. Each case in a session without an unlocked keyring
// (tests/support/session-run --x), the keyring started by D-Bus activation as on a desktop.
#include "tests/integration/capture/capture_fixture.hpp"
#include "tests/integration/shell/x_keyboard.hpp"

using namespace tevu::xtest;
using nlohmann::json;

namespace {

class KeyringPrompt : public CaptureApp {
protected:
    KeyringPrompt() : CaptureApp("--x") {}

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(CaptureApp::SetUp());
        // A desktop session hands its display to the services the bus starts, the keyring's
        // prompt among them.
        ASSERT_EQ(run("dbus-update-activation-environment DISPLAY && echo ok"), "ok\n");
    }

    // The windows of the display and the one holding the keyboard, for a failure message.
    static std::string desktop() {
        return run("xwininfo -root -tree | grep -E '\\(\"'") + "active: " + hex(active_window()) + "\n";
    }

    std::string stored_token() {
        return run("secret-tool lookup service com.tevu.desktop account supabase-refresh-token 2>/dev/null");
    }

    // Starts the app, signs in on the palette's form, and waits for the keyring's prompt to
    // take the focus.
    void sign_in_until_the_prompt() {
        start();
        ASSERT_TRUE(summon());
        ASSERT_TRUE(wait_until([&] { return showing({{"state", "signin"}, {"focus", "email"}}); }, 15s));
        ASSERT_TRUE(wait_until(keyboard_free, 10s)) << "something kept the keyboard";
        run("xdotool type --delay 20 '" + std::string(kEmail) + "'");
        key("Tab");
        run("xdotool type --delay 20 '" + std::string(kPassword) + "'");
        key("Return");
        std::optional<XWindow> prompt;
        ASSERT_TRUE(wait_until(
            [&] {
                prompt = unnamed_window("gcr-prompter");
                return prompt && mapped(prompt->id) && active_window() == prompt->id;
            },
            20s))
            << "no keyring prompt took the focus; palette shows " << (shown() ? shown()->dump() : "nothing") << "\n"
            << desktop();
        EXPECT_EQ(backend.grants("password"), 1u);
    }

    // Once the prompt has gone: the palette is back, holds the keyboard and shows `want`.
    void expect_palette_back_showing(const json& want) {
        auto palette = window_named("quorvel");
        ASSERT_TRUE(palette);
        ASSERT_TRUE(wait_until([&] { return mapped(palette->id) && active_window() == palette->id; }, 15s))
            << "the palette did not come back after the prompt";
        EXPECT_TRUE(wait_until([&] { return showing(want); }, 10s)) << (shown() ? shown()->dump() : "nothing shown");
    }
};

}  // namespace

TEST_F(KeyringPrompt, AnsweringThePromptBringsThePaletteBackSignedIn) {
    ASSERT_NO_FATAL_FAILURE(sign_in_until_the_prompt());
    auto palette = window_named("quorvel");
    ASSERT_TRUE(palette);
    EXPECT_TRUE(wait_until([&] { return !mapped(palette->id); }, 10s)) << "the palette stayed over the prompt";

    // The new keyring's password, twice, and Continue.
    run("xdotool type --delay 20 'keyring pass'");
    key("Tab");
    run("xdotool type --delay 20 'keyring pass'");
    key("Return");
    expect_palette_back_showing({{"state", "idle"}, {"signedIn", true}, {"notice", nullptr}});
    std::string token = stored_token();
    EXPECT_TRUE(token.starts_with("rt-") && token.ends_with(kEmail)) << "stored: \"" << token << "\"";
}

TEST_F(KeyringPrompt, CancellingThePromptBringsThePaletteBackSayingTheSignInWillNotBeKept) {
    ASSERT_NO_FATAL_FAILURE(sign_in_until_the_prompt());
    key("Escape");
    expect_palette_back_showing({{"state", "idle"}, {"signedIn", true}, {"notice", "unkept"}});
    EXPECT_EQ(stored_token(), "");
}
