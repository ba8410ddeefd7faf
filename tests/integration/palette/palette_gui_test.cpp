// The product's palette page in the real engine, under openbox with its default key
// bindings: its keys as a user presses them (with xdotool), and what it draws.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <list>
#include <nlohmann/json.hpp>

#include "tests/integration/shell/x_fixture.hpp"
#include "tests/integration/shell/x_keyboard.hpp"

namespace fs = std::filesystem;
using namespace tevu::xtest;
using nlohmann::json;

namespace {

class Palette : public SessionTest {
protected:
    Palette() : SessionTest("palette", "--x") {}
    std::string record_path;

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(SessionTest::SetUp());
        record_path = (dir / "record.jsonl").string();
        ASSERT_TRUE(wait_until([] { return !bus_name_owned("com.tevu.desktop"); }, 10s));
        run("xdotool mousemove 20 1000");
    }

    std::string failure_report() override {
        return "application output:\n" + read_file(output_path) + "\nreports:\n" + read_file(record_path) + "\n";
    }

    void start() {
        std::vector<std::string> env{"TEVU_TEST_RECORD=" + record_path, "NO_AT_BRIDGE=1",
                                     "TEVU_API_URL=http://127.0.0.1:9", "http_proxy=http://127.0.0.1:9",
                                     "https_proxy=http://127.0.0.1:9",  "no_proxy=127.0.0.1,localhost"};
        children.emplace_back(std::vector<std::string>{TEVU_PALETTE_APP}, env, output_path);
        ASSERT_TRUE(children.back().started());
    }

    std::vector<json> records() {
        std::vector<json> out;
        std::string text = read_file(record_path);
        for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
            auto v = json::parse(text.substr(start, end - start), nullptr, false);
            if (!v.is_discarded()) out.push_back(v);
        }
        return out;
    }

    std::optional<json> await_record(const char* member, std::chrono::milliseconds deadline = 20s) {
        std::optional<json> found;
        wait_until(
            [&] {
                for (auto& r : records())
                    if (r.contains(member)) return (found = r).has_value();
                return false;
            },
            deadline);
        return found;
    }

    // The palette, summoned with the shortcut and holding the keyboard on its idle screen.
    std::optional<json> summon_idle() {
        std::optional<XWindow> palette;
        if (!wait_until([&] { return (palette = window_named("quorvel")).has_value(); }, 20s)) return std::nullopt;
        // The first press may come before the grab is in place.
        bool shown = false;
        for (int attempt = 0; attempt < 3 && !shown; ++attempt) {
            key(kSummonKey);
            shown = wait_until([&] { return mapped(palette->id); }, 8s);
        }
        if (!shown || !wait_until([&] { return active_window() == palette->id; }, 10s)) return std::nullopt;
        return await_record("idle");
    }
};

// A key cap as a user reads it ("Ctrl+Space", or a glyph form such as "⌥space") in the
// words xdotool takes ("ctrl+space", "alt+space").
std::string xdotool_keys(std::string cap) {
    for (auto [glyph, name] : {std::pair{"⌘", "super+"}, {"⌥", "alt+"}, {"⇧", "shift+"}, {"␣", "space"}})
        for (size_t at; (at = cap.find(glyph)) != std::string::npos;)
            cap.replace(at, std::string_view(glyph).size(), name);
    for (auto& c : cap) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return cap;
}

}  // namespace

TEST_F(Palette, TheTalkKeyOnTheFooterReachesThePaletteUnderTheWindowManager) {
    start();
    auto idle = summon_idle();
    ASSERT_TRUE(idle) << "the palette never reached its idle screen with the keyboard";
    std::string cap;
    for (const auto& hint : (*idle)["footer"]) {
        std::string text = hint.get<std::string>();
        if (text.ends_with(" talk")) cap = text.substr(0, text.size() - 5);
    }
    ASSERT_FALSE(cap.empty()) << idle->dump();
    // Alt+Space first: openbox takes it and opens its window menu, which Escape closes again.
    auto top_windows = [] { return run("xwininfo -root -children | grep -c \"^     0x\""); };
    const std::string before = top_windows();
    key("alt+space");
    ASSERT_TRUE(wait_until([&] { return top_windows() != before; }, 10s)) << "no window menu for Alt+Space";
    key("Escape");
    ASSERT_TRUE(wait_until([&] { return top_windows() == before; }, 10s)) << "the window menu stayed open";
    ASSERT_TRUE(wait_until(keyboard_free, 10s)) << "the window manager kept the keyboard";
    auto palette = window_named("quorvel");
    ASSERT_TRUE(palette);
    ASSERT_TRUE(wait_until([&] { return active_window() == palette->id; }, 10s)) << "the palette lost the keyboard";
    ASSERT_TRUE(mapped(palette->id)) << "the palette went away with the window menu";
    key(xdotool_keys(cap));
    auto asked = await_record("microphone", 10s);
    ASSERT_TRUE(asked) << "pressing " << cap << " never reached the palette";
    EXPECT_EQ((*asked)["state"], "idle");
    // Every Space the page saw came after the window manager had taken Alt+Space.
    for (const auto& r : records()) {
        if (!r.contains("space")) continue;
        EXPECT_FALSE(r["alt"].get<bool>()) << r.dump();
    }
}

TEST_F(Palette, DomainEmojiAreDrawnInColour) {
    start();
    auto drawn = await_record("emoji");
    ASSERT_TRUE(drawn) << "the page never loaded";
    // About a third of the glyph's square; an empty box has no coloured pixel at all.
    EXPECT_GT((*drawn)["emoji"].get<int>(), 300) << "no colour emoji font: the emoji is an empty box";
}
