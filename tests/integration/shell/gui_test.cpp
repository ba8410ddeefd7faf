// The application under a real X server (Xvfb with openbox, from session-run --x):
// the real tevu-desktop for its windows, shortcut, focus and single instance, and the
// same start-up with test pages (shell_test_app) for what the pages see.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "tests/integration/shell/x_fixture.hpp"

#include <gio/gio.h>

// Last: Xlib's macros would rename names above.
#include <X11/extensions/shape.h>
#include <X11/keysym.h>
#include "tests/integration/shell/x_compositor.hpp"

namespace fs = std::filesystem;
using namespace tevu::xtest;
using nlohmann::json;

namespace {

const std::string kBrand = "quorvel";
// How long after a summon the palette takes the keyboard back from a blur, with a margin.
constexpr auto kBlurGrace = 400ms + 100ms;

class Gui : public SessionTest {
protected:
    Gui() : SessionTest("gui", "--x") {}
    std::string record_path, log_path;

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(SessionTest::SetUp());
        const char* home = std::getenv("HOME");
        ASSERT_NE(home, nullptr);
        record_path = (dir / "record.jsonl").string();
        log_path = std::string(home) + "/.local/share/com.tevu.desktop/panic.log";
        fs::remove(log_path);
        // The previous test's instance must have given up the application name.
        ASSERT_TRUE(wait_until([] { return !bus_name_owned("com.tevu.desktop"); }, 10s));
        // The pointer rests on the only monitor, away from the windows to come.
        run("xdotool mousemove 20 1000");
    }

    Child& start(const std::string& program, std::vector<std::string> env = {}) {
        env.push_back("TEVU_TEST_RECORD=" + record_path);
        env.push_back("NO_AT_BRIDGE=1");
        // Nothing leaves the machine: the service and every HTTP request of the app go
        // to a closed loopback port.
        for (const char* v :
             {"TEVU_API_URL=http://127.0.0.1:9", "http_proxy=http://127.0.0.1:9", "https_proxy=http://127.0.0.1:9",
              "HTTPS_PROXY=http://127.0.0.1:9", "ALL_PROXY=http://127.0.0.1:9", "no_proxy=127.0.0.1,localhost",
              "NO_PROXY=127.0.0.1,localhost"})
            env.push_back(v);
        children.emplace_back(std::vector<std::string>{program}, env, output_path);
        EXPECT_TRUE(children.back().started());
        return children.back();
    }

    // A window of another application that has the keyboard.
    unsigned long start_holder(bool grab) {
        std::string out = (dir / "holder.txt").string();
        std::vector<std::string> argv{TEVU_FOCUS_HOLDER};
        if (grab) argv.push_back("--grab");
        children.emplace_back(argv, std::vector<std::string>{}, out);
        EXPECT_TRUE(wait_until([&] { return read_file(out).find("ready") != std::string::npos; }, 10s));
        std::optional<XWindow> holder;
        EXPECT_TRUE(wait_until([&] { return (holder = window_named("focus holder")).has_value(); }, 10s));
        if (!holder) return 0;
        EXPECT_TRUE(wait_until([&] { return active_window() == holder->id; }, 10s)) << "the holder never got focus";
        return holder->id;
    }

    struct Resident {
        XWindow palette, toast, dropdown, overlay;
    };

    std::optional<Resident> resident_windows() {
        std::optional<Resident> found;
        wait_until(
            [&] {
                auto p = window_named(kBrand), t = window_named(kBrand + " receipt"),
                     d = window_named(kBrand + " agenda");
                if (!p || !t || !d) return false;
                auto o = unnamed_window(p->instance);
                if (!o) return false;
                found = Resident{*p, *t, *d, *o};
                return true;
            },
            20s);
        return found;
    }

    std::vector<json> records() {
        std::vector<json> out;
        std::string text = read_file(record_path);
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos) break;
            auto v = json::parse(text.substr(start, end - start), nullptr, false);
            if (!v.is_discarded()) out.push_back(v);
            start = end + 1;
        }
        return out;
    }

    // The first record that holds every member of the pattern.
    std::optional<json> find_record(const json& pattern) {
        for (auto& r : records()) {
            bool all = true;
            for (auto& [k, v] : pattern.items())
                if (!r.contains(k) || r[k] != v) all = false;
            if (all) return r;
        }
        return std::nullopt;
    }

    size_t count_records(const json& pattern) {
        size_t n = 0;
        for (auto& r : records()) {
            bool all = true;
            for (auto& [k, v] : pattern.items())
                if (!r.contains(k) || r[k] != v) all = false;
            n += all;
        }
        return n;
    }

    std::optional<json> await_record(const json& pattern, std::chrono::milliseconds deadline = 20s) {
        std::optional<json> r;
        wait_until([&] { return (r = find_record(pattern)).has_value(); }, deadline);
        return r;
    }

    // xcompmgr without shadows, once it holds the compositing manager's selection.
    void start_compositor() {
        children.emplace_back(std::vector<std::string>{"/usr/bin/xcompmgr", "-n"}, std::vector<std::string>{},
                              (dir / "compositor.txt").string());
        ASSERT_TRUE(wait_until([] { return composited(); }, 10s)) << "xcompmgr never took over";
    }

    // A composited screen, another application's window holding the keyboard, and the
    // application with its resident windows; the application is the last child.
    void start_composited(unsigned long& holder, std::optional<Resident>& w) {
        start_compositor();
        holder = start_holder(false);
        ASSERT_NE(holder, 0u);
        start(TEVU_DESKTOP);
        w = resident_windows();
        ASSERT_TRUE(w);
    }

    // Whether a window takes the pointer anywhere: a clear overlay's input shape is empty.
    static bool takes_clicks(unsigned long window) {
        Display* dpy = XOpenDisplay(nullptr);
        if (!dpy) return false;
        int count = 0, ordering = 0;
        XRectangle* rects = XShapeGetRectangles(dpy, window, ShapeInput, &count, &ordering);
        if (rects) XFree(rects);
        XCloseDisplay(dpy);
        return count > 0;
    }
    // The overlay dims while mapped and taking clicks; kept mapped while the screen is
    // composited, it is clear otherwise (what a clear one shows is checked on screen).
    static bool dims(unsigned long overlay) { return mapped(overlay) && takes_clicks(overlay); }
    static bool clear(unsigned long overlay) { return mapped(overlay) && !takes_clicks(overlay); }

    // The screen as 8-bit RGB triples, row by row.
    std::string screenshot() {
        std::string path = (dir / "screen.rgb").string();
        fs::remove(path);
        run("import -window root -depth 8 rgb:" + path + " 2>/dev/null");
        return read_file(path);
    }

    // Client windows from bottom to top, as the window manager stacks them.
    static std::vector<unsigned long> stacking() {
        std::string out = run("xprop -root _NET_CLIENT_LIST_STACKING 2>/dev/null");
        std::vector<unsigned long> ids;
        std::regex id("0x[0-9a-fA-F]+");
        for (auto it = std::sregex_iterator(out.begin(), out.end(), id); it != std::sregex_iterator(); ++it)
            ids.push_back(parse_id(it->str()));
        return ids;
    }

    static bool stands_above(unsigned long upper, unsigned long lower) {
        auto order = stacking();
        auto u = std::find(order.begin(), order.end(), upper), l = std::find(order.begin(), order.end(), lower);
        return u != order.end() && l != order.end() && u > l;
    }

    // The shown palette's page has started once it fitted its window to its content
    // (the window is made 132 high); before that it would not see the keyboard leave.
    bool palette_page_started(unsigned long palette) {
        return wait_until(
            [&] {
                auto p = refresh(palette);
                return p && p->height != 132;
            },
            20s);
    }

    // Presses the shortcut until the palette maps: the first press may come before the
    // grab is in place.
    bool summon_by_shortcut(unsigned long palette) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            key(kSummonKey);
            if (wait_until([&] { return mapped(palette); }, 8s)) return true;
        }
        return false;
    }
};

}  // namespace

TEST_F(Gui, StartsWithFourHiddenResidentWindows) {
    start(TEVU_DESKTOP);
    auto w = resident_windows();
    ASSERT_TRUE(w) << "the four windows never appeared";
    for (const XWindow* x : {&w->palette, &w->toast, &w->dropdown, &w->overlay}) {
        EXPECT_FALSE(mapped(x->id)) << x->name;
        EXPECT_EQ(x->instance, "tevu-desktop");
    }
    // The widths the pages fit to.
    EXPECT_EQ(w->palette.width, 640);
    EXPECT_EQ(w->toast.width, 430);
    EXPECT_EQ(w->dropdown.width, 320);
    EXPECT_EQ(w->overlay.width, 1440);
    EXPECT_EQ(w->overlay.height, 900);
    EXPECT_NE(properties(w->palette.id).find("_NET_WM_WINDOW_TYPE_UTILITY"), std::string::npos);
    EXPECT_NE(properties(w->overlay.id).find("_NET_WM_WINDOW_TYPE_NOTIFICATION"), std::string::npos);
    EXPECT_EQ(windows_named(kBrand).size(), 1u);
    // Each carries the application's icon, largest first, as a window switcher shows it;
    // out of the taskbar, at the small sizes only.
    for (const XWindow* x : {&w->palette, &w->toast, &w->dropdown, &w->overlay})
        EXPECT_TRUE(wait_until([&] { return first_icon_size(x->id) == "_NET_WM_ICON = 64, 64\n"; }, 10s)) << x->name;
}

TEST_F(Gui, ShortcutSummonsOnTheMonitorAndDismissesWithFocusReturning) {
    unsigned long holder = 0;
    std::optional<Resident> w;
    ASSERT_NO_FATAL_FAILURE(start_composited(holder, w));
    Child& app = children.back();

    ASSERT_TRUE(summon_by_shortcut(w->palette.id)) << "the shortcut never summoned the palette";
    ASSERT_TRUE(wait_until([&] { return dims(w->overlay.id); }, 10s));
    // Centred by 640 on the 1920 x 1080 screen, a fifth of the way down; the overlay
    // covers the whole monitor.
    ASSERT_TRUE(wait_until(
        [&] {
            auto p = refresh(w->palette.id), o = refresh(w->overlay.id);
            return p && o && p->x == 640 && p->y == 216 && o->x == 0 && o->y == 0 && o->width == 1920 &&
                   o->height == 1080;
        },
        10s))
        << "palette at " << refresh(w->palette.id)->x << "," << refresh(w->palette.id)->y;
    EXPECT_TRUE(wait_until([&] { return active_window() == w->palette.id; }, 10s)) << "the palette did not get focus";
    EXPECT_FALSE(mapped(w->toast.id));
    EXPECT_FALSE(mapped(w->dropdown.id));
    // Above everything, on every workspace, out of the taskbar; the overlay never
    // takes the keyboard.
    for (const XWindow* x : {&w->palette, &w->overlay}) {
        std::string props = properties(x->id);
        for (const char* s : {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER",
                              "_NET_WM_DESKTOP(CARDINAL) = 4294967295"})
            EXPECT_NE(props.find(s), std::string::npos) << x->name << ": " << s;
    }
    EXPECT_NE(properties(w->overlay.id).find("Client accepts input or input focus: False"), std::string::npos);
    // The palette's corners are cut round by its shape; the overlay is a plain rectangle.
    EXPECT_TRUE(wait_until(
        [&] {
            return run("xwininfo -shape -id " + hex(w->palette.id)).find("Window shape extents:") != std::string::npos;
        },
        10s));
    EXPECT_NE(run("xwininfo -shape -id " + hex(w->overlay.id)).find("No window shape defined"), std::string::npos);

    key(kSummonKey);
    EXPECT_TRUE(wait_until([&] { return !mapped(w->palette.id) && !dims(w->overlay.id); }, 10s));
    EXPECT_TRUE(wait_until([&] { return active_window() == holder; }, 10s)) << "focus did not return";
    EXPECT_TRUE(app.running());
    // The application still answers: the next press summons again.
    key(kSummonKey);
    EXPECT_TRUE(wait_until([&] { return mapped(w->palette.id) && active_window() == w->palette.id; }, 10s));
}

TEST_F(Gui, ThePaletteStandsAboveTheOverlayWhileTheWebApplicationIsOpen) {
    start_compositor();
    start(TEVU_DESKTOP);
    auto w = resident_windows();
    ASSERT_TRUE(w);
    // A second launch opens the web-application window, a window of the palette's group.
    start(TEVU_DESKTOP);
    std::optional<XWindow> main;
    ASSERT_TRUE(wait_until(
        [&] {
            for (auto& x : windows_named(kBrand))
                if (x.id != w->palette.id && mapped(x.id)) return (main = x).has_value();
            return false;
        },
        20s));

    ASSERT_TRUE(summon_by_shortcut(w->palette.id));
    ASSERT_TRUE(wait_until([&] { return dims(w->overlay.id); }, 10s));
    EXPECT_TRUE(wait_until([&] { return stands_above(w->palette.id, w->overlay.id); }, 10s))
        << "the overlay covers the palette";
    EXPECT_TRUE(stands_above(w->overlay.id, main->id));
    EXPECT_TRUE(wait_until([&] { return active_window() == w->palette.id; }, 10s));

    // Again after the web-application window had the keyboard.
    key(kSummonKey);
    ASSERT_TRUE(wait_until([&] { return !mapped(w->palette.id); }, 10s));
    run("xdotool windowactivate --sync " + hex(main->id));
    ASSERT_TRUE(summon_by_shortcut(w->palette.id));
    EXPECT_TRUE(wait_until([&] { return stands_above(w->palette.id, w->overlay.id); }, 10s));
    EXPECT_TRUE(wait_until([&] { return active_window() == w->palette.id; }, 10s));
}

TEST_F(Gui, WithoutACompositorTheOverlayStaysUnmappedAndNothingOutsideThePaletteChanges) {
    ASSERT_FALSE(composited());
    unsigned long holder = start_holder(false);
    ASSERT_NE(holder, 0u);
    start(TEVU_DESKTOP);
    auto w = resident_windows();
    ASSERT_TRUE(w);
    ASSERT_TRUE(wait_until([&] { return active_window() == holder; }, 10s));
    std::string before = screenshot();
    ASSERT_EQ(before.size(), 1920u * 1080u * 3u);

    ASSERT_TRUE(summon_by_shortcut(w->palette.id));
    ASSERT_TRUE(wait_until([&] { return active_window() == w->palette.id; }, 10s));
    // The summon happened before this: its blur grace ends by then at the latest.
    const auto grace_over = std::chrono::steady_clock::now() + kBlurGrace;
    ASSERT_TRUE(palette_page_started(w->palette.id));
    // The page may fit its window again meanwhile: a shot taken while it kept still.
    std::optional<XWindow> p, h = refresh(holder);
    std::string after;
    ASSERT_TRUE(wait_until(
        [&] {
            auto first = refresh(w->palette.id);
            after = screenshot();
            p = refresh(w->palette.id);
            return first && p && first->height == p->height && first->width == p->width;
        },
        10s));
    ASSERT_TRUE(h);
    ASSERT_EQ(after.size(), before.size());
    EXPECT_FALSE(mapped(w->overlay.id));
    size_t changed = 0;
    std::array<int, 4> box{1920, 1080, 0, 0};
    for (int y = 0; y < 1080; ++y)
        for (int x = 0; x < 1920; ++x) {
            if (x >= p->x && x < p->x + p->width && y >= p->y && y < p->y + p->height) continue;
            // The holder's title bar turns inactive with the keyboard gone.
            if (x >= h->x - 8 && x < h->x + h->width + 8 && y >= h->y - 32 && y < h->y) continue;
            size_t at = (static_cast<size_t>(y) * 1920 + x) * 3;
            if (before.compare(at, 3, after, at, 3) != 0) {
                ++changed;
                box[0] = std::min(box[0], x), box[1] = std::min(box[1], y), box[2] = std::max(box[2], x),
                box[3] = std::max(box[3], y);
            }
        }
    EXPECT_EQ(changed, 0u) << "pixels outside the palette changed, within " << box[0] << "," << box[1] << " - "
                           << box[2] << "," << box[3];

    // A click outside the palette moves the keyboard away, which dismisses it. Within the
    // blur grace the palette would take the keyboard back, as it must after a summon, so
    // the click waits for the grace to end: a time the behaviour itself sets.
    ASSERT_TRUE(h->y + h->height - 10 >= p->y + p->height) << "the holder lies under the palette";
    std::this_thread::sleep_until(grace_over);
    run("xdotool mousemove " + std::to_string(h->x + h->width - 10) + " " + std::to_string(h->y + h->height - 10) +
        " click 1");
    EXPECT_TRUE(wait_until([&] { return !mapped(w->palette.id); }, 10s))
        << "the palette stayed; active " << hex(active_window()) << " holder " << hex(holder);
    EXPECT_FALSE(mapped(w->overlay.id));
}

TEST_F(Gui, WithACompositorTheDimIsTranslucent) {
    unsigned long holder = 0;
    std::optional<Resident> w;
    ASSERT_NO_FATAL_FAILURE(start_composited(holder, w));
    auto h = refresh(holder);
    ASSERT_TRUE(h);
    // A point of the white holder window, away from the palette.
    size_t at = (static_cast<size_t>(h->y + 20) * 1920 + (h->x + 20)) * 3;
    std::string before = screenshot();
    ASSERT_GT(before.size(), at + 2);
    ASSERT_EQ(before.substr(at, 3), std::string(3, '\xff'));

    ASSERT_TRUE(summon_by_shortcut(w->palette.id));
    ASSERT_TRUE(wait_until([&] { return dims(w->overlay.id); }, 10s));
    // The page's dim, rgba(38, 34, 27, 0.08), or rgba(0, 0, 0, 0.15) in the dark scheme.
    auto dimmed = [&](const std::string& shot) {
        if (shot.size() <= at + 2) return false;
        for (auto [c, a] :
             std::vector<std::pair<std::array<int, 3>, double>>{{{38, 34, 27}, 0.08}, {{0, 0, 0}, 0.15}}) {
            bool all = true;
            for (int i = 0; i < 3; ++i) {
                double want = 255 * (1 - a) + c[i] * a;
                all = all && std::abs(static_cast<unsigned char>(shot[at + i]) - want) <= 3;
            }
            if (all) return true;
        }
        return false;
    };
    std::string after;
    EXPECT_TRUE(wait_until([&] { return dimmed(after = screenshot()); }, 10s))
        << "dim pixel " << int(static_cast<unsigned char>(after[at])) << ","
        << int(static_cast<unsigned char>(after[at + 1])) << "," << int(static_cast<unsigned char>(after[at + 2]));

    // Dismissed, the desktop shows as it was; summoned again, it is dimmed again.
    key(kSummonKey);
    ASSERT_TRUE(wait_until([&] { return !mapped(w->palette.id); }, 10s));
    EXPECT_TRUE(wait_until([&] { return (after = screenshot()).substr(at, 3) == std::string(3, '\xff'); }, 10s))
        << "the dim stayed after the dismissal";
    ASSERT_TRUE(summon_by_shortcut(w->palette.id));
    EXPECT_TRUE(wait_until([&] { return dimmed(after = screenshot()); }, 10s)) << "no dim on the second summon";
}

// Kept mapped while the screen is composited, the clear overlay must be invisible to
// the user in every way: no focus, no clicks, no place in the window list.
TEST_F(Gui, WithACompositorTheClearOverlayTakesNoFocusNoClicksAndNoPlaceInTheWindowCycle) {
    unsigned long holder = 0;
    std::optional<Resident> w;
    ASSERT_NO_FATAL_FAILURE(start_composited(holder, w));
    auto h = refresh(holder);
    ASSERT_TRUE(h);
    std::string clicks = (dir / "holder.txt").string();
    // A point of the holder under the overlay: the screen shows the holder there, white,
    // and a click there reaches the holder.
    int clicked = 0;
    auto seen_and_clicked_through = [&] {
        auto o = refresh(w->overlay.id);
        if (!o) return false;
        int x = std::max(h->x, o->x) + 20 + clicked, y = std::max(h->y, o->y) + 20;
        EXPECT_TRUE(x < std::min(h->x + h->width, o->x + o->width) && y < std::min(h->y + h->height, o->y + o->height))
            << "the overlay does not cover the holder";
        size_t at = (static_cast<size_t>(y) * 1920 + x) * 3;
        std::string shot;
        EXPECT_TRUE(wait_until(
            [&] { return (shot = screenshot()).size() > at + 2 && shot.substr(at, 3) == std::string(3, '\xff'); }, 10s))
            << "the clear overlay shows on the screen";
        run("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1");
        std::string want = "press " + std::to_string(x - h->x) + " " + std::to_string(y - h->y);
        ++clicked;
        return wait_until([&] { return read_file(clicks).find(want) != std::string::npos; }, 10s);
    };
    auto not_in_the_cycle = [&] {
        // Openbox's window cycle (Alt+Tab) would give the keyboard to any window in it.
        for (int i = 0; i < 3; ++i) {
            key("alt+Tab");
            if (wait_until([&] { return active_window() == w->overlay.id; }, 500ms)) return false;
        }
        return active_window() == holder;
    };
    auto out_of_lists = [&] {
        std::string props = properties(w->overlay.id);
        for (const char* s : {"_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER",
                              "_NET_WM_WINDOW_TYPE_NOTIFICATION", "Client accepts input or input focus: False"})
            if (props.find(s) == std::string::npos) return false;
        return true;
    };

    ASSERT_TRUE(wait_until([&] { return clear(w->overlay.id); }, 10s)) << "the overlay is not kept mapped and clear";
    ASSERT_TRUE(
        wait_until([&] { return refresh(w->overlay.id).has_value() && stands_above(w->overlay.id, holder); }, 10s));
    EXPECT_EQ(active_window(), holder);
    EXPECT_TRUE(out_of_lists());
    EXPECT_TRUE(seen_and_clicked_through()) << "a click on the clear overlay never reached the window under it";
    EXPECT_TRUE(not_in_the_cycle());

    // The same once a summon and a dismissal made it dim and clear again.
    ASSERT_TRUE(summon_by_shortcut(w->palette.id));
    ASSERT_TRUE(wait_until([&] { return dims(w->overlay.id) && active_window() == w->palette.id; }, 10s));
    key(kSummonKey);
    ASSERT_TRUE(wait_until([&] { return !mapped(w->palette.id) && clear(w->overlay.id); }, 10s));
    EXPECT_TRUE(wait_until([&] { return active_window() == holder; }, 10s)) << "focus did not return";
    EXPECT_TRUE(out_of_lists());
    EXPECT_TRUE(seen_and_clicked_through());
    EXPECT_TRUE(not_in_the_cycle());
}

// Without compositing the overlay is never mapped; it is kept mapped (clear) only while
// a compositor runs, and follows the compositor going and coming back.
TEST_F(Gui, TheOverlayFollowsTheCompositorGoingAndComingBack) {
    start_compositor();
    Child& compositor = children.back();
    start(TEVU_DESKTOP);
    auto w = resident_windows();
    ASSERT_TRUE(w);
    ASSERT_TRUE(wait_until([&] { return clear(w->overlay.id); }, 10s));
    compositor.stop();
    ASSERT_TRUE(wait_until([] { return !composited(); }, 10s));
    EXPECT_TRUE(wait_until([&] { return !mapped(w->overlay.id); }, 10s)) << "mapped without a compositor";
    ASSERT_TRUE(summon_by_shortcut(w->palette.id));
    EXPECT_FALSE(mapped(w->overlay.id));
    key(kSummonKey);
    ASSERT_TRUE(wait_until([&] { return !mapped(w->palette.id); }, 10s));

    start_compositor();
    EXPECT_TRUE(wait_until([&] { return clear(w->overlay.id); }, 10s)) << "not mapped clear when compositing returned";
    ASSERT_TRUE(summon_by_shortcut(w->palette.id));
    EXPECT_TRUE(wait_until([&] { return dims(w->overlay.id) && stands_above(w->palette.id, w->overlay.id); }, 10s));
    EXPECT_TRUE(wait_until([&] { return active_window() == w->palette.id; }, 10s));
}

TEST_F(Gui, TheSummonActionOfTheRunningApplicationTogglesThePalette) {
    // Taken shortcut: the action is how a desktop's own shortcut reaches the palette.
    ASSERT_NE(start_holder(true), 0u);
    start(TEVU_DESKTOP);
    auto w = resident_windows();
    ASSERT_TRUE(w);
    auto activate = [] { return run("gapplication action com.tevu.desktop summon 2>&1"); };
    EXPECT_EQ(activate(), "");
    EXPECT_TRUE(wait_until([&] { return mapped(w->palette.id) && active_window() == w->palette.id; }, 10s));
    // A second press, apart from the first by more than the time that makes them one.
    EXPECT_TRUE(wait_until(
        [&] {
            if (!mapped(w->palette.id)) return true;
            EXPECT_EQ(activate(), "");
            return false;
        },
        10s, 300ms));
}

// Any program on the session bus may activate the action: a flood of activations is one
// press, and the main loop stays free for everything else.
TEST_F(Gui, AFloodOfSummonActivationsIsOnePressAndLeavesTheLoopFree) {
    start(TEVU_TEST_APP);
    auto w = resident_windows();
    ASSERT_TRUE(w);
    ASSERT_TRUE(await_record({{"page", "palette"}, {"loaded", true}}));
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_TRUE(bus);
    auto call = [&](const char* interface, const char* method, GVariant* args, int timeout_ms) {
        GError* error = nullptr;
        GVariant* reply =
            g_dbus_connection_call_sync(bus, "com.tevu.desktop", "/com/tevu/desktop", interface, method, args, nullptr,
                                        G_DBUS_CALL_FLAGS_NONE, timeout_ms, nullptr, &error);
        std::string why = error ? error->message : "";
        if (error) g_error_free(error);
        if (reply) g_variant_unref(reply);
        return why;
    };
    for (int i = 0; i < 5000; ++i)
        g_dbus_connection_call(bus, "com.tevu.desktop", "/com/tevu/desktop", "org.freedesktop.Application",
                               "ActivateAction", g_variant_new("(sava{sv})", "summon", nullptr, nullptr), nullptr,
                               G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    ASSERT_TRUE(g_dbus_connection_flush_sync(bus, nullptr, nullptr));
    // Answered on the main loop, after every activation sent before it.
    EXPECT_EQ(call("org.gtk.Actions", "DescribeAll", nullptr, 3000), "") << "the main loop did not answer in 3 s";
    EXPECT_TRUE(wait_until([&] { return mapped(w->palette.id); }, 10s));
    // One more press, well apart, to close it; its dismissal is recorded after every
    // summon that came before.
    EXPECT_TRUE(wait_until(
        [&] {
            if (!mapped(w->palette.id)) return true;
            call("org.freedesktop.Application", "ActivateAction",
                 g_variant_new("(sava{sv})", "summon", nullptr, nullptr), 3000);
            return false;
        },
        20s, 300ms));
    EXPECT_TRUE(await_record({{"page", "palette"}, {"event", "dismissed"}}));
    EXPECT_EQ(count_records({{"page", "palette"}, {"event", "summon"}}), 1u);
    EXPECT_EQ(count_records({{"page", "palette"}, {"event", "dismissed"}}), 1u);
    g_object_unref(bus);
}

TEST_F(Gui, ASecondLaunchReopensTheRunningOneInsteadOfStartingTwice) {
    Child& first = start(TEVU_DESKTOP);
    auto w = resident_windows();
    ASSERT_TRUE(w);
    Child& second = start(TEVU_DESKTOP);
    auto status = second.wait_exit(15s);
    ASSERT_TRUE(status) << "the second launch kept running";
    EXPECT_EQ(*status, 0);
    EXPECT_TRUE(first.running());
    // No second set of windows; the running one opens its web-application window.
    EXPECT_EQ(windows_named(kBrand + " receipt").size(), 1u);
    EXPECT_EQ(windows_named(kBrand + " agenda").size(), 1u);
    EXPECT_TRUE(wait_until(
        [&] {
            for (auto& x : windows_named(kBrand))
                if (x.id != w->palette.id && mapped(x.id)) return true;
            return false;
        },
        20s))
        << "the re-open request did not show the web-application window";
}

TEST_F(Gui, ATakenShortcutIsLoggedAndStartUpGoesOn) {
    ASSERT_NE(start_holder(true), 0u);
    Child& app = start(TEVU_DESKTOP);
    ASSERT_TRUE(resident_windows());
    EXPECT_TRUE(wait_until(
        [&] {
            return read_file(log_path).find(
                       "] summon shortcut failed to register: Ctrl+Alt+Space is taken by another application; to "
                       "summon the palette with a key, bind a shortcut of the desktop's own to the command "
                       "gapplication action com.tevu.desktop summon\n") != std::string::npos;
        },
        10s))
        << read_file(log_path);
    EXPECT_TRUE(app.running());
}

TEST_F(Gui, PagesGetTheBridgeAndTheRouterAnswersThem) {
    httplib::Server remote;
    std::mutex mutex;
    std::string report;
    remote.Get("/page", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"(<!doctype html><html><body><script>
var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tevu;
fetch('/report?tevu=' + typeof window.__tevu + '&handler=' + typeof handler);
</script></body></html>)",
                        "text/html");
    });
    remote.Get("/report", [&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mutex);
        report = req.get_param_value("tevu") + "," + req.get_param_value("handler");
        res.set_content("ok", "text/plain");
    });
    int port = remote.bind_to_any_port("127.0.0.1");
    std::thread server([&] { remote.listen_after_bind(); });

    start(TEVU_TEST_APP, {"TEVU_TEST_REMOTE_URL=http://127.0.0.1:" + std::to_string(port) + "/page"});
    auto loaded = await_record({{"page", "palette"}, {"loaded", true}});
    ASSERT_TRUE(loaded) << read_file(record_path);
    const json& r = (*loaded)["results"];
    ASSERT_EQ(r.size(), 10u) << r.dump();
    EXPECT_EQ(r[0], json({{"err", "command no_such_command not found"}, {"type", "string"}}));
    EXPECT_EQ(
        r[1],
        json({{"err", "invalid args `payload` for command `show_receipt`: invalid type: bytes, expected a JSON object"},
              {"type", "string"}}));
    EXPECT_EQ(
        r[2],
        json({{"err", "invalid args `undoable` for command `show_receipt`: invalid type: string, expected a boolean"},
              {"type", "string"}}));
    // Asynchronous: answered from a worker thread.
    EXPECT_EQ(r[3], json({{"ok", {{"payload", {{"title", "x"}}}, {"undoable", true}}}}));
    EXPECT_EQ(r[4], json({{"err", "helper-missing: probe"}, {"type", "string"}}));
    EXPECT_EQ(r[5], json({{"ok", {{"worker", true}}}}));
    EXPECT_EQ(r[6], json({{"ok", {{"bound", true}, {"action_used", false}}}}));
    EXPECT_EQ(r[7], json({{"ok", false}}));  // the palette is hidden
    EXPECT_EQ(r[8], json({{"ok", nullptr}}));
    EXPECT_EQ(r[9], json({{"ok", {{"bound", true}, {"action_used", false}}}}));
    EXPECT_EQ((*loaded)["size"], json({{"type", "Logical"}, {"width", 1}, {"height", 2}}));

    // The other resident pages load in the same way, and listen too.
    EXPECT_TRUE(await_record({{"page", "toast"}, {"loaded", true}}));
    EXPECT_TRUE(await_record({{"page", "dropdown"}, {"loaded", true}}));
    // An unlistened event reaches nobody; an inline script without its hash never runs.
    EXPECT_FALSE(find_record({{"event", "gone"}}));
    EXPECT_FALSE(find_record({{"inline", true}}));
    // A remote page gets neither the interface nor the handler.
    EXPECT_TRUE(wait_until(
        [&] {
            std::lock_guard lock(mutex);
            return !report.empty();
        },
        20s));
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(report, "undefined,undefined");
    }
    remote.stop();
    server.join();
}

TEST_F(Gui, EventsSentBeforeAPageListensReachItOnceItDoes) {
    start(TEVU_TEST_APP);
    auto late = [&] {
        std::vector<json> got;
        for (auto& r : records())
            if (r.value("event", "") == "late") got.push_back(r);
        return got;
    };
    ASSERT_TRUE(wait_until([&] { return late().size() >= 3; }, 20s)) << read_file(record_path);
    auto got = late();
    ASSERT_EQ(got.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(got[i]["page"], "toast");
        EXPECT_EQ(got[i]["payload"], std::vector<std::string>({"first", "second", "third"})[i]);
    }
}

TEST_F(Gui, SummonAndDismissReachEveryPageAndTheOverlayDismissesOnAClick) {
    start_compositor();
    unsigned long holder = start_holder(false);
    ASSERT_NE(holder, 0u);
    start(TEVU_TEST_APP);
    ASSERT_TRUE(await_record({{"page", "palette"}, {"loaded", true}}));
    ASSERT_TRUE(await_record({{"page", "toast"}, {"loaded", true}}));
    ASSERT_TRUE(await_record({{"page", "dropdown"}, {"loaded", true}}));
    auto w = resident_windows();
    ASSERT_TRUE(w);

    ASSERT_TRUE(summon_by_shortcut(w->palette.id));
    // The palette page set its size to 600 x 150 when it loaded; summoning keeps it
    // and centres by 640.
    EXPECT_TRUE(wait_until(
        [&] {
            auto p = refresh(w->palette.id);
            return p && p->width == 600 && p->height == 150 && p->x == 640 && p->y == 216;
        },
        10s));
    for (const char* page : {"palette", "toast", "dropdown"})
        EXPECT_TRUE(await_record({{"page", page}, {"event", "summon"}, {"payload", nullptr}})) << page;
    EXPECT_TRUE(await_record({{"page", "palette"}, {"focus", true}}));
    EXPECT_EQ(count_records({{"event", "summon"}}), 3u);

    // A press anywhere on the overlay dismisses: the pages hear of it, both windows
    // go and the keyboard goes back.
    ASSERT_TRUE(wait_until([&] { return dims(w->overlay.id); }, 10s));
    run("xdotool mousemove 30 30 click 1");
    for (const char* page : {"palette", "toast", "dropdown"})
        EXPECT_TRUE(await_record({{"page", page}, {"event", "dismissed"}})) << page;
    EXPECT_TRUE(wait_until([&] { return !mapped(w->palette.id) && !dims(w->overlay.id); }, 10s));
    EXPECT_TRUE(await_record({{"page", "palette"}, {"focus", false}}));
    EXPECT_TRUE(wait_until([&] { return active_window() == holder; }, 10s));
}

// While another client holds the keyboard (a window manager's key binding or menu) the
// palette stays the active window: its page hears of no focus change. Focus moving to
// another window is a loss, also while the keyboard is held.
TEST_F(Gui, AnotherClientsKeyboardGrabIsNoFocusLossButFocusMovingOnDuringItIs) {
    const unsigned long holder = start_holder(false);
    ASSERT_NE(holder, 0u);
    std::unique_ptr<Display, decltype(&XCloseDisplay)> other(XOpenDisplay(nullptr), XCloseDisplay);
    ASSERT_NE(other, nullptr);
    Display* dpy = other.get();
    const Window root = DefaultRootWindow(dpy);
    const KeyCode f9 = XKeysymToKeycode(dpy, XK_F9);
    XSelectInput(dpy, root, KeyPressMask | KeyReleaseMask);
    auto await_key = [&](int type) {
        return wait_until(
            [&] {
                for (XEvent e; XPending(dpy);)
                    if (XNextEvent(dpy, &e); e.type == type && e.xkey.keycode == f9) return true;
                return false;
            },
            10s);
    };
    struct Case {
        const char* name;
        bool key_binding;  // the server's grab on a bound key's press, else a client's own grab
        bool focus_moves_during_grab;
    };
    for (const Case& c : {Case{"key binding", true, false}, Case{"menu grab", false, false},
                          Case{"focus moves while a menu holds the keyboard", false, true}}) {
        SCOPED_TRACE(c.name);
        fs::remove(record_path);
        ASSERT_TRUE(wait_until([] { return !bus_name_owned("com.tevu.desktop"); }, 10s));
        start(TEVU_TEST_APP);
        ASSERT_TRUE(await_record({{"page", "palette"}, {"loaded", true}}));
        auto w = resident_windows();
        ASSERT_TRUE(w);
        ASSERT_TRUE(summon_by_shortcut(w->palette.id));
        ASSERT_TRUE(wait_until([&] { return active_window() == w->palette.id; }, 10s));
        auto focus_changes = [&] {
            std::vector<bool> out;
            for (auto& r : records())
                if (r.value("page", "") == "palette" && r.contains("focus")) out.push_back(r["focus"].get<bool>());
            return out;
        };
        ASSERT_TRUE(wait_until([&] { return !focus_changes().empty() && focus_changes().back(); }, 10s));
        const size_t summoned = focus_changes().size();
        auto since_summon = [&] {
            auto all = focus_changes();
            return std::vector<bool>(all.begin() + static_cast<std::ptrdiff_t>(std::min(summoned, all.size())),
                                     all.end());
        };

        if (c.key_binding) {
            XGrabKey(dpy, f9, AnyModifier, root, False, GrabModeAsync, GrabModeAsync);
            XSync(dpy, False);
            run("xdotool keydown F9");
            ASSERT_TRUE(await_key(KeyPress)) << "the bound key never reached its grab";
        } else {
            ASSERT_EQ(XGrabKeyboard(dpy, root, False, GrabModeAsync, GrabModeAsync, CurrentTime), GrabSuccess);
        }
        if (c.focus_moves_during_grab) {
            XSetInputFocus(dpy, holder, RevertToPointerRoot, CurrentTime);
            XSync(dpy, False);
            EXPECT_TRUE(wait_until([&] { return !since_summon().empty(); }, 10s))
                << "the move was not reported during the grab";
        }
        if (c.key_binding) {
            run("xdotool keyup F9");
            ASSERT_TRUE(await_key(KeyRelease));
            XUngrabKey(dpy, f9, AnyModifier, root);
        } else {
            XUngrabKeyboard(dpy, CurrentTime);
        }
        XSync(dpy, False);
        if (!c.focus_moves_during_grab) {
            EXPECT_TRUE(wait_until([&] { return active_window() == w->palette.id; }, 10s))
                << "the palette lost the keyboard";
            // Then focus really goes elsewhere: that one loss is all the page hears of.
            run("xdotool mousemove --window " + std::to_string(holder) + " 20 20 click 1");
            EXPECT_TRUE(wait_until([&] { return active_window() == holder; }, 10s));
        }
        EXPECT_TRUE(wait_until([&] { return !since_summon().empty(); }, 10s));
        EXPECT_EQ(since_summon(), std::vector<bool>{false});
        children.pop_back();
    }
}

TEST_F(Gui, TheResidentPagesShareOneWebProcessAndReloadWhenItDies) {
    Child& app = start(TEVU_TEST_APP);
    for (const char* page : {"palette", "toast", "dropdown"})
        ASSERT_TRUE(await_record({{"page", page}, {"loaded", true}})) << page;
    auto web_processes = [&] {
        std::string pids = run("pgrep -P " + std::to_string(app.pid()) + " -f WebKitWebProcess");
        std::vector<pid_t> out;
        std::istringstream in(pids);
        for (pid_t p; in >> p;) out.push_back(p);
        return out;
    };
    auto before = web_processes();
    ASSERT_EQ(before.size(), 1u) << "four pages, one web process:\n"
                                 << run("ps -o pid,ppid,args --ppid " + std::to_string(app.pid()));
    ::kill(before[0], SIGKILL);
    for (const char* page : {"palette", "toast", "dropdown"})
        EXPECT_TRUE(wait_until([&] { return count_records({{"page", page}, {"loaded", true}}) == 2; }, 30s)) << page;
    // Each page comes back (WebKit gives each reloaded view a process of its own).
    auto after = web_processes();
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(std::count(after.begin(), after.end(), before[0]), 0);
    // The reloaded pages listen again.
    auto w = resident_windows();
    ASSERT_TRUE(w);
    ASSERT_TRUE(summon_by_shortcut(w->palette.id));
    EXPECT_TRUE(await_record({{"page", "toast"}, {"event", "summon"}}));
}

TEST_F(Gui, TheRunningInstanceGetsTheReopenRequest) {
    Child& first = start(TEVU_TEST_APP);
    ASSERT_TRUE(await_record({{"setup", true}}));
    Child& second = start(TEVU_TEST_APP);
    auto status = second.wait_exit(15s);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0);
    EXPECT_TRUE(await_record({{"reopen", true}}));
    EXPECT_EQ(count_records({{"setup", true}}), 1u);
    EXPECT_EQ(count_records({{"reopen", true}}), 1u);
    EXPECT_TRUE(first.running());
}

TEST_F(Gui, ATakenShortcutAnswersUnbound) {
    ASSERT_NE(start_holder(true), 0u);
    start(TEVU_TEST_APP);
    auto loaded = await_record({{"page", "palette"}, {"loaded", true}});
    ASSERT_TRUE(loaded);
    EXPECT_EQ((*loaded)["results"][6], json({{"ok", {{"bound", false}, {"reason", "taken"}, {"action_used", false}}}}));
    EXPECT_NE(read_file(log_path).find("summon shortcut failed to register: "), std::string::npos);
}

TEST_F(Gui, AFailingSetupEndsTheProgramWith101) {
    Child& app = start(TEVU_TEST_APP, {"TEVU_TEST_TRAY_FAILS=1"});
    auto status = app.wait_exit(20s);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 101);
    std::string expected = "Failed to setup app: error encountered during setup hook: no status icon here";
    std::string out = read_file(output_path);
    EXPECT_NE(out.find("tevu panic: panicked at "), std::string::npos) << out;
    EXPECT_NE(out.find(expected), std::string::npos) << out;
    EXPECT_NE(read_file(log_path).find(expected), std::string::npos);
}

TEST_F(Gui, AnExitRequestEndsWithStatusZero) {
    Child& app = start(TEVU_TEST_APP, {"TEVU_TEST_EXIT=1"});
    auto status = app.wait_exit(20s);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0);
}

TEST_F(Gui, RestartStartsTheProgramAgainAndEndsWithZero) {
    for (const char* how : {"main", "worker", "page"}) {
        fs::remove(record_path);
        std::string mark = (dir / (std::string("restarted-") + how)).string();
        Child& app = start(TEVU_TEST_APP, {std::string("TEVU_TEST_RESTART=") + how, "TEVU_TEST_RESTART_MARK=" + mark});
        auto status = app.wait_exit(20s);
        ASSERT_TRUE(status) << how;
        EXPECT_EQ(*status, 0) << how;
        // The new process is the primary instance: its own setup runs.
        ASSERT_TRUE(wait_until([&] { return count_records({{"setup", true}}) == 2; }, 20s)) << how;
        auto pids = std::vector<int>{};
        for (auto& r : records())
            if (r.contains("setup")) pids.push_back(r["pid"].get<int>());
        EXPECT_NE(pids[0], pids[1]);
        // The restarted process is no child of ours; end it by its pid.
        ::kill(pids[1], SIGTERM);
        EXPECT_TRUE(wait_until([&] { return ::kill(pids[1], 0) != 0; }, 10s));
        EXPECT_TRUE(wait_until([] { return !bus_name_owned("com.tevu.desktop"); }, 10s));
    }
}
