// copy_text with the real clipboard tool (xclip on the test X display), read back with
// xclip -o, and with small scripts standing in for the tool where a failure is wanted.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <future>

#include "lib/clipboard.hpp"
#include "platform/clipboard.hpp"
#include "shell/double/recording_shell.hpp"
#include "tests/integration/shell/x_session.hpp"
#include "tests/support/temp_home.hpp"

namespace fs = std::filesystem;
using namespace tevu;
using nlohmann::json;

namespace {

// Exercises copying through platform::copy_text and reads the result back with a separate xclip
// process, so a check sees what another X client would be given. Which tool runs depends on PATH
// and WAYLAND_DISPLAY at the moment of the call, so tests steer it by changing those two and by
// putting scripts or links in the fixture's folder. The helpers here run xclip through PATH as
// well: seed before PATH is narrowed, and put saved_path back before reading the clipboard. The
// last test goes through the router instead, to cover the command's argument check.
std::string clipboard() { return xtest::run("xclip -o -selection clipboard 2>/dev/null"); }

// Puts known text on the clipboard through xclip itself.
void seed(const std::string& text) {
    // Going through a file spares the text any shell quoting. The folder may vanish on return,
    // because xclip reads all its input before it goes to the background.
    test::TempDir tmp;
    const fs::path file = tmp.path() / "seed";
    test::spit(file, text);
    // xclip stays behind to serve the selection: it must not hold our pipe open.
    xtest::run("xclip -selection clipboard -i < " + file.string() + " > /dev/null 2>&1");
}

class Clipboard : public ::testing::Test {
protected:
    test::TempDir tmp;
    fs::path dir = tmp.path();
    // Members are initialised in the order declared: path_guard's initialiser uses this string,
    // and dir uses tmp, so keep each pair in this order.
    std::string saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    test::EnvGuard path_guard{"PATH", saved_path.c_str()};
    test::EnvGuard wayland_guard{"WAYLAND_DISPLAY", nullptr};

    // A fatal failure in SetUp makes gtest skip the test body, so without a display nothing is
    // copied.
    void SetUp() override { ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under tests/support/session-run --x"; }
    // A script named `name` in the test folder, put first on PATH.
    void fake_tool(const std::string& name, const std::string& body) {
        // PATH is rebuilt from saved_path, so the script can still find cat and touch, a second
        // call does not repeat the folder, and a PATH the test set earlier is replaced.
        fs::path p = dir / name;
        test::spit(p, "#!/bin/sh\n" + body + "\n");
        ::chmod(p.c_str(), 0755);
        ::setenv("PATH", (dir.string() + ":" + saved_path).c_str(), 1);
    }
};

}  // namespace

TEST_F(Clipboard, TheToolFollowsTheSession) {
    const std::vector<std::string> xclip{"xclip", "-selection", "clipboard"}, wl_copy{"wl-copy"};
    fake_tool("wl-copy", "cat > /dev/null");
    const std::string with_wl_copy = dir.string() + ":" + saved_path;
    test::TempDir bare;
    struct Case {
        const char* wayland;
        std::string path;
        std::vector<std::string> tool;
    };
    // An unset and an empty WAYLAND_DISPLAY both mean X, even with wl-copy at hand. In the bare
    // folder xclip is absent too, yet it is still the answer: the fallback is chosen without
    // looking for it.
    const Case cases[] = {
        {nullptr, with_wl_copy, xclip},
        {"", with_wl_copy, xclip},
        {"wayland-0", with_wl_copy, wl_copy},
        // Not installed: the X clipboard, which XWayland shares with the compositor.
        {"wayland-0", bare.path().string(), xclip},
        {"wayland-0", "", xclip},
    };
    for (const auto& c : cases) {
        if (c.wayland)
            ::setenv("WAYLAND_DISPLAY", c.wayland, 1);
        else
            ::unsetenv("WAYLAND_DISPLAY");
        ::setenv("PATH", c.path.c_str(), 1);
        EXPECT_EQ(platform::clipboard_tool(), c.tool)
            << (c.wayland ? c.wayland : "no Wayland") << " with PATH=" << c.path;
    }
}

TEST_F(Clipboard, AWaylandSessionWithoutWlCopyCopiesThroughXWayland) {
    const std::string xclip = xtest::run("command -v xclip");
    ASSERT_FALSE(xclip.empty());
    // The shell's answer ends in a newline, which is cut off. With this link as the folder's sole
    // entry, PATH can offer xclip and no wl-copy even on a machine that has both.
    fs::create_symlink(xclip.substr(0, xclip.find('\n')), dir / "xclip");
    seed("before");
    ::setenv("WAYLAND_DISPLAY", "wayland-0", 1);
    ::setenv("PATH", dir.c_str(), 1);
    const std::string text = "h\u00e9llo through XWayland \u2713";
    auto copied = platform::copy_text(text);
    ::setenv("PATH", saved_path.c_str(), 1);
    ASSERT_TRUE(copied) << copied.error();
    EXPECT_EQ(clipboard(), text);
}

TEST_F(Clipboard, TextReachesTheClipboardByteForByte) {
    // Just over 1 MiB, far more than a Linux pipe holds by default, so the text cannot go to the
    // tool in one piece, and multi-byte characters may fall across the joins.
    std::string big;
    for (int i = 0; big.size() < (1u << 20); ++i) big += "line " + std::to_string(i) + " — ünïcode ✓\n";
    const std::string cases[] = {"https://app.example.test/invite/AbC123",
                                 "h\u00e9llo \u2713 \u2014 \u2019quoted\u2019", "no newline at the end", "", big};
    for (const auto& text : cases) {
        // Known text first, so each case proves a change: for the empty string, a copy that did
        // nothing would leave "before" behind.
        seed("before");
        ASSERT_EQ(clipboard(), "before");
        auto copied = platform::copy_text(text);
        ASSERT_TRUE(copied) << copied.error();
        EXPECT_EQ(clipboard(), text) << text.substr(0, 40);
    }
}

TEST_F(Clipboard, AMissingToolAnswersTheSystemsTextAndChangesNothing) {
    seed("kept");
    ::setenv("PATH", dir.c_str(), 1);  // an empty folder
    auto copied = platform::copy_text("lost");
    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error(), "No such file or directory");
    ::setenv("PATH", saved_path.c_str(), 1);
    EXPECT_EQ(clipboard(), "kept");
    ::setenv("WAYLAND_DISPLAY", "wayland-0", 1);
    ::setenv("PATH", dir.c_str(), 1);
    // Without wl-copy the choice falls back to xclip, which this PATH lacks as well, hence the
    // same error.
    EXPECT_EQ(platform::copy_text("x").error(), "No such file or directory");
}

TEST_F(Clipboard, TheToolsExitStatusIsNotLookedAt) {
    fs::path out = dir / "got";
    // Wrong arguments end the script before it creates the file, so the later read checks them
    // too. With the right ones it stores its input and exits 3, which must still count as success.
    fake_tool("xclip", "[ \"$1 $2\" = \"-selection clipboard\" ] || exit 9\ncat > '" + out.string() + "'\nexit 3");
    auto copied = platform::copy_text("a\nb\n\u00e9");
    ASSERT_TRUE(copied) << copied.error();
    EXPECT_EQ(test::slurp(out), "a\nb\n\u00e9");
}

TEST_F(Clipboard, AToolThatStopsReadingFailsTheWrite) {
    fake_tool("quits", "exit 0");
    // 1 MiB cannot fit in the pipe, so the write is still under way when the script exits unread.
    // A short text could fit in the buffer and appear to succeed.
    std::string big(1 << 20, 'x');
    auto copied = platform::copy_text_with({"quits"}, big);
    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error(), "Broken pipe");
    // The application is still here: the broken pipe was an error, not a signal.
    auto again = platform::copy_text_with({"quits"}, "");
    // With nothing to write, the same tool gives no error.
    EXPECT_TRUE(again) << again.error();
}

TEST_F(Clipboard, TheCommandRejectsANonStringBeforeStartingTheTool) {
    fs::path started = dir / "started";
    fake_tool("xclip", "touch '" + started.string() + "'\ncat > /dev/null");
    app::Router router;
    app::register_copy_command(router);
    shell::RecordingShell shell;
    auto call = [&](json args) {
        std::promise<Result<json>> answer;
        shell::PageCall c;
        c.command = "copy_text";
        c.args = std::move(args);
        // A promise takes one value: a second reply would throw here.
        c.reply = [&answer](Result<json> r) { answer.set_value(std::move(r)); };
        EXPECT_TRUE(router.dispatch(shell, std::move(c)));
        return answer.get_future().get();  // synchronous: answered inside dispatch
    };
    for (json bad : {json{{"text", 5}}, json{{"text", nullptr}}, json::object(), json{{"txt", "x"}}}) {
        auto r = call(bad);
        ASSERT_FALSE(r) << bad.dump();
        EXPECT_NE(r.error().find("invalid args `text` for command `copy_text`"), std::string::npos) << r.error();
    }
    // Has to come before the valid call below, which creates this marker.
    EXPECT_FALSE(fs::exists(started));
    auto r = call({{"text", "fine"}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->is_null());
    EXPECT_TRUE(fs::exists(started));
}
