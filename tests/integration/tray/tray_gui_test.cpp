// The status icon, its menu, receipts and the on-demand windows of the real
// application (tray_test_app: the real start-up with a probe for a palette page) in a
// private X session with openbox, trayer as XEmbed tray or our own
// StatusNotifierWatcher, and an unlocked keyring.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <list>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "lib/tray.hpp"
#include "tests/integration/shell/x_fixture.hpp"

// Last: Xlib's macros would rename names above.
#include <X11/Xatom.h>
#include "tests/integration/shell/x_compositor.hpp"

namespace fs = std::filesystem;
using namespace tevu::xtest;
using nlohmann::json;

namespace {

const std::string kBrand = "quorvel";

class TrayGui : public SessionTest {
protected:
    TrayGui() : SessionTest("tray", "--keyring --x") {}
    std::string drive_path, queue_path;
    int asked = 0;

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(SessionTest::SetUp());
        const char* home = std::getenv("HOME");
        ASSERT_NE(home, nullptr);
        drive_path = (dir / "drive.jsonl").string();
        queue_path = std::string(home) + "/.local/share/com.tevu.desktop/queue/pending.json";
        fs::remove(queue_path);
        ASSERT_TRUE(wait_until([] { return !bus_name_owned("com.tevu.desktop"); }, 10s));
        ASSERT_TRUE(wait_until([] { return !bus_name_owned("org.kde.StatusNotifierWatcher"); }, 10s));
        run("xdotool mousemove 20 1000");
    }

    std::string failure_report() override { return "output:\n" + read_file(output_path) + "\n"; }

    Child& start(std::vector<std::string> argv, std::vector<std::string> env = {}) {
        children.emplace_back(argv, env, output_path);
        EXPECT_TRUE(children.back().started()) << argv[0];
        return children.back();
    }

    Child& start_app(std::vector<std::string> env = {}) {
        env.push_back("TEVU_TEST_DRIVE=" + drive_path);
        env.push_back("NO_AT_BRIDGE=1");
        Child& app = start({TEVU_TRAY_APP}, env);
        EXPECT_TRUE(await({{"loaded", true}})) << "the probe page never loaded";
        return app;
    }

    void start_trayer() {
        start({"/usr/bin/trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height", "24",
               "--SetDockType", "true", "--expand", "false"});
        ASSERT_TRUE(wait_until([] { return !windows_named("panel").empty(); }, 10s)) << "trayer never came up";
    }

    // A watcher and its record: one "<bus name> <path>" line per registered item.
    struct Watcher {
        std::string record;
        Child* child = nullptr;
    };
    Watcher start_watcher(std::vector<std::string> options = {}, const std::string& name = "watcher") {
        std::string record = (dir / (name + ".txt")).string(), out = (dir / (name + "-out.txt")).string();
        std::vector<std::string> argv{TEVU_SNI_WATCHER, record};
        argv.insert(argv.end(), options.begin(), options.end());
        children.emplace_back(argv, std::vector<std::string>{}, out);
        EXPECT_TRUE(wait_until([&] { return read_file(out).find("ready") != std::string::npos; }, 10s));
        return {record, &children.back()};
    }

    // An icon of ours mapped in the XEmbed tray.
    bool xembed_icon_shown() {
        for (auto& w : windows())
            if (w.instance == "tevu" && w.cls == "tevu" && mapped(w.id)) return true;
        return false;
    }

    unsigned long start_holder() {
        std::string out = (dir / "holder.txt").string();
        children.emplace_back(std::vector<std::string>{TEVU_FOCUS_HOLDER}, std::vector<std::string>{}, out);
        std::optional<XWindow> holder;
        EXPECT_TRUE(wait_until([&] { return (holder = window_named("focus holder")).has_value(); }, 10s));
        if (!holder) return 0;
        EXPECT_TRUE(wait_until([&] { return active_window() == holder->id; }, 10s));
        return holder->id;
    }

    // The sides of the images in a window's icon, in the order it lists them.
    static std::vector<long> icon_sides(unsigned long id) {
        std::vector<long> sides;
        Display* dpy = XOpenDisplay(nullptr);
        if (!dpy) return sides;
        Atom type;
        int format;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(dpy, id, XInternAtom(dpy, "_NET_WM_ICON", False), 0, 1 << 24, False, XA_CARDINAL, &type,
                               &format, &count, &after, &data) == Success &&
            data && format == 32) {
            // Width, height, then width × height pixels, for each image.
            const auto* words = reinterpret_cast<const unsigned long*>(data);
            for (unsigned long at = 0; at + 2 <= count;) {
                unsigned long w = words[at], h = words[at + 1];
                sides.push_back(w == h ? static_cast<long>(w) : -1);
                at += 2 + w * h;
            }
        }
        if (data) XFree(data);
        XCloseDisplay(dpy);
        return sides;
    }

    std::vector<json> records() {
        json all = json::parse(read_file(queue_path), nullptr, false);
        if (!all.is_array()) return {};
        return all.get<std::vector<json>>();
    }

    static bool matches(const json& r, const json& pattern) {
        for (auto& [k, v] : pattern.items())
            if (!r.contains(k) || r[k] != v) return false;
        return true;
    }

    size_t count(const json& pattern) {
        size_t n = 0;
        for (auto& r : records()) n += matches(r, pattern);
        return n;
    }

    std::optional<json> await(const json& pattern, std::chrono::milliseconds deadline = 20s) {
        std::optional<json> found;
        wait_until(
            [&] {
                for (auto& r : records())
                    if (matches(r, pattern)) return (found = r).has_value();
                return false;
            },
            deadline);
        return found;
    }

    // Has the probe page call a command; its answer as the probe recorded it.
    json ask(const std::string& cmd, const json& args = json::object()) {
        std::string tag = "q" + std::to_string(++asked);
        std::ofstream(drive_path, std::ios::app) << json{{"tag", tag}, {"cmd", cmd}, {"args", args}}.dump() << "\n";
        auto r = await({{"call", tag}});
        EXPECT_TRUE(r) << cmd << " was never answered";
        return r ? *r : json();
    }

    std::optional<XWindow> await_window(const std::string& name) {
        std::optional<XWindow> w;
        wait_until([&] { return (w = window_named(name)).has_value(); }, 20s);
        return w;
    }

    // The icon embedded in the XEmbed tray (GtkStatusIcon names its window after the id).
    std::optional<XWindow> tray_icon() {
        std::optional<XWindow> icon;
        wait_until(
            [&] {
                for (auto& w : windows())
                    if (w.instance == "tevu" && w.cls == "tevu" && w.width > 1 && mapped(w.id))
                        return (icon = w).has_value();
                return false;
            },
            20s);
        return icon;
    }

    // A mapped popup of ours that is none of our named windows: the menu.
    bool menu_open() {
        for (auto& w : windows())
            if (w.instance == "tray_test_app" && w.name.rfind(kBrand, 0) != 0 && w.width > 20 && w.height > 20 &&
                w.width < 600 && mapped(w.id))
                return true;
        return false;
    }

    // The right button on the tray icon; true once the menu shows.
    bool right_click_menu(const XWindow& icon) {
        click(icon.x + icon.width / 2, icon.y + icon.height / 2, 3);
        return wait_until([&] { return menu_open(); }, 10s);
    }

    void click(int x, int y, int button) {
        run("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click " + std::to_string(button));
    }

    testing::AssertionResult at(unsigned long id, int x, int y) {
        std::optional<XWindow> w;
        if (wait_until([&] { return (w = refresh(id)) && w->x == x && w->y == y; }, 10s))
            return testing::AssertionSuccess();
        if (!w) return testing::AssertionFailure() << "the window is gone";
        return testing::AssertionFailure()
               << "the window is at " << w->x << "," << w->y << " size " << w->width << "x" << w->height;
    }
};

// Where the dropdown goes under an icon rectangle on this 1920-wide screen at scale 1.
std::pair<int, int> dropdown_for(int x, int y, int w, int h) {
    double left = x + w * 0.5 - 160;
    if (left + 320 > 1920 - 8) left = 1920 - 8 - 320;
    return {static_cast<int>(std::lround(left)), y + h + 6};
}

// The web application over loopback: counts its visits.
struct WebApp {
    httplib::Server server;
    std::atomic<int> visits{0};
    int port = 0;
    std::thread serving;
    WebApp() {
        server.Get("/", [this](const httplib::Request&, httplib::Response& res) {
            ++visits;
            res.set_content("<!doctype html><title>web app</title><p>web app</p>", "text/html");
        });
        port = server.bind_to_any_port("127.0.0.1");
        serving = std::thread([this] { server.listen_after_bind(); });
    }
    ~WebApp() {
        server.stop();
        serving.join();
    }
    std::string base() const { return "TEVU_API_URL=http://127.0.0.1:" + std::to_string(port); }
};

std::string sni_property(const std::string& service, const std::string& name) {
    return run("gdbus call --session --dest " + service +
               " --object-path /StatusNotifierItem --method org.freedesktop.DBus.Properties.Get "
               "org.kde.StatusNotifierItem " +
               name + " 2>&1");
}

// The bus name of the first item that registered with the test watcher; empty if none did.
std::string registered_item(const std::string& record) {
    std::string line;
    if (!wait_until([&] { return !(line = read_file(record)).empty(); }, 20s)) return {};
    return line.substr(0, line.find(' '));
}

std::string sni_call(const std::string& service, const std::string& method, int x, int y) {
    return run("gdbus call --session --dest " + service +
               " --object-path /StatusNotifierItem --method org.kde.StatusNotifierItem." + method + " " +
               std::to_string(x) + " " + std::to_string(y) + " 2>&1");
}

}  // namespace

TEST_F(TrayGui, XembedLeftClickTogglesTheDropdownAndRightClickOnlyOpensTheMenu) {
    start_trayer();
    start_app();
    auto icon = tray_icon();
    ASSERT_TRUE(icon) << "the icon never embedded in the tray";
    auto dropdown = await_window(kBrand + " agenda");
    ASSERT_TRUE(dropdown);
    auto [x, y] = dropdown_for(icon->x, icon->y, icon->width, icon->height);

    click(icon->x + icon->width / 2, icon->y + icon->height / 2, 1);
    ASSERT_TRUE(wait_until([&] { return mapped(dropdown->id); }, 10s)) << "the dropdown never showed";
    EXPECT_TRUE(at(dropdown->id, x, y));
    EXPECT_TRUE(await({{"event", "dropdown-open"}}));

    click(icon->x + icon->width / 2, icon->y + icon->height / 2, 1);
    ASSERT_TRUE(wait_until([&] { return !mapped(dropdown->id); }, 10s)) << "a second click did not hide it";
    EXPECT_EQ(count({{"event", "dropdown-open"}}), 1u);

    ASSERT_TRUE(right_click_menu(*icon)) << "no menu on the right button";
    EXPECT_FALSE(mapped(dropdown->id));
    key("Escape");
    ASSERT_TRUE(wait_until([&] { return !menu_open(); }, 10s));
    EXPECT_FALSE(mapped(dropdown->id));
    EXPECT_EQ(count({{"event", "dropdown-open"}}), 1u);
}

// A hand holds the button longer than a synthetic click: the menu opens on the press
// itself, while the button is still down.
TEST_F(TrayGui, XembedMenuOpensWhileTheRightButtonIsStillHeld) {
    start_trayer();
    start_app();
    auto icon = tray_icon();
    ASSERT_TRUE(icon) << "the icon never embedded in the tray";
    run("xdotool mousemove " + std::to_string(icon->x + icon->width / 2) + " " +
        std::to_string(icon->y + icon->height / 2) + " mousedown 3");
    bool opened = wait_until([&] { return menu_open(); }, 10s);
    run("xdotool mouseup 3");
    ASSERT_TRUE(opened) << "no menu while the button was held";
    key("Escape");
    EXPECT_TRUE(wait_until([&] { return !menu_open(); }, 10s));
}

TEST_F(TrayGui, AnXembedIconWithoutTrayColoursTakesTheThemesTextColour) {
    // The darkest grey level in the icon (0 to 65535): its glyph, on a light tray.
    for (auto [theme, dark_glyph] :
         std::vector<std::pair<std::string, bool>>{{"Adwaita", true}, {"Adwaita:dark", false}}) {
        children.clear();
        start_trayer();
        start_app({"GTK_THEME=" + theme});
        auto icon = tray_icon();
        ASSERT_TRUE(icon) << theme;
        std::string level = (dir / "level.txt").string();
        auto darkest = [&] {
            run("import -window root -crop " + std::to_string(icon->width) + "x" + std::to_string(icon->height) + "+" +
                std::to_string(icon->x) + "+" + std::to_string(icon->y) + " -colorspace Gray -format %[min] info: > " +
                level + " 2>/dev/null");
            return std::atof(read_file(level).c_str());
        };
        EXPECT_TRUE(wait_until([&] { return dark_glyph ? darkest() < 20000 : darkest() > 40000; }, 10s))
            << theme << ": darkest level " << darkest();
        fs::remove(queue_path);
    }
}

TEST_F(TrayGui, AStartInAnXembedTrayAndASummonLeaveStderrFreeOfCriticals) {
    for (bool compositor : {false, true}) {
        SCOPED_TRACE(compositor ? "with xcompmgr" : "without a compositor");
        children.clear();
        fs::remove(queue_path);
        fs::remove(output_path);
        ASSERT_TRUE(wait_until([] { return !bus_name_owned("com.tevu.desktop"); }, 10s));
        if (compositor) {
            children.emplace_back(std::vector<std::string>{"/usr/bin/xcompmgr", "-n"}, std::vector<std::string>{},
                                  (dir / "compositor.txt").string());
            ASSERT_TRUE(wait_until([] { return composited(); }, 10s)) << "xcompmgr never took over";
        }
        start_trayer();
        start_app();
        auto icon = tray_icon();
        ASSERT_TRUE(icon) << "the icon never embedded in the tray";
        // Painted: the glyph stands out from the tray behind it.
        std::string levels = (dir / "levels.txt").string();
        auto contrast = [&] {
            run("import -window root -crop " + std::to_string(icon->width) + "x" + std::to_string(icon->height) + "+" +
                std::to_string(icon->x) + "+" + std::to_string(icon->y) +
                " -colorspace Gray -format '%[min] %[max]' info: > " + levels + " 2>/dev/null");
            double low = 0, high = 0;
            std::istringstream(read_file(levels)) >> low >> high;
            return high - low;
        };
        EXPECT_TRUE(wait_until([&] { return contrast() > 20000; }, 10s)) << "the icon is blank: " << read_file(levels);

        auto palette = await_window(kBrand);
        ASSERT_TRUE(palette);
        for (bool shown : {true, false}) {
            key("ctrl+alt+space");
            ASSERT_TRUE(wait_until([&] { return mapped(palette->id) == shown; }, 10s)) << "the shortcut did not toggle";
        }
        EXPECT_TRUE(await({{"event", "summon"}}));
        EXPECT_TRUE(wait_until([&] { return contrast() > 20000; }, 10s))
            << "the icon went blank: " << read_file(levels);

        std::string output = read_file(output_path);
        for (const char* domain : {"Gdk-CRITICAL", "Gtk-CRITICAL", "GLib-GObject-CRITICAL"})
            EXPECT_EQ(output.find(domain), std::string::npos) << output;
    }
}

TEST_F(TrayGui, MenuOpensTheWebApplicationAndQuitEndsWithStatusZero) {
    WebApp web;
    start_trayer();
    Child& app = start_app({web.base()});
    auto icon = tray_icon();
    ASSERT_TRUE(icon);
    auto open_menu = [&] { return right_click_menu(*icon); };

    ASSERT_TRUE(open_menu());
    key("Down Return");  // "Open quorvel"
    std::optional<XWindow> main;
    ASSERT_TRUE(wait_until(
        [&] {
            for (auto& w : windows_named(kBrand))
                if (w.width == 1280 && w.height == 850 && mapped(w.id)) return (main = w).has_value();
            return false;
        },
        20s))
        << "the web-application window never showed";
    EXPECT_TRUE(wait_until([&] { return web.visits.load() == 1; }, 20s)) << "the service base URL was not loaded";
    EXPECT_TRUE(wait_until([&] { return active_window() == main->id; }, 10s));
    EXPECT_EQ(properties(main->id).find("_NET_WM_STATE_SKIP_TASKBAR"), std::string::npos);
    // The application's default icon, for the taskbar.
    EXPECT_EQ(first_icon_size(main->id), "_NET_WM_ICON = 256, 256\n");
    EXPECT_EQ(icon_sides(main->id), (std::vector<long>{256, 128, 64, 48, 32, 16}));

    ASSERT_TRUE(open_menu());
    key("Up Return");  // "Quit quorvel"
    auto status = app.wait_exit(20s);
    ASSERT_TRUE(status) << "quit did not end the process";
    EXPECT_EQ(*status, 0);
}

TEST_F(TrayGui, MenuCapturesAndSignsOut) {
    // A stored session to sign out of.
    run("printf token | secret-tool store --label=t service com.tevu.desktop account supabase-refresh-token");
    ASSERT_EQ(run("secret-tool lookup service com.tevu.desktop account supabase-refresh-token"), "token");
    start_trayer();
    start_app();
    auto icon = tray_icon();
    ASSERT_TRUE(icon);
    auto palette = await_window(kBrand);
    ASSERT_TRUE(palette);
    auto open_menu = [&] { return right_click_menu(*icon); };

    ASSERT_TRUE(open_menu());
    key("Down Down Return");  // "Capture   Ctrl+Alt+Space"
    ASSERT_TRUE(wait_until([&] { return mapped(palette->id); }, 10s)) << "capture did not summon the palette";
    EXPECT_TRUE(await({{"event", "summon"}}));
    ask("dismiss_palette");
    ASSERT_TRUE(wait_until([&] { return !mapped(palette->id); }, 10s));

    // Twice: signing out while signed out still tells the palette.
    for (size_t n = 1; n <= 2; ++n) {
        ASSERT_TRUE(open_menu());
        key("Down Down Down Return");  // "Sign out", past the separator
        ASSERT_TRUE(wait_until([&] { return count({{"event", "signed-out"}}) == n; }, 20s)) << "sign-out " << n;
    }
    EXPECT_EQ(run("secret-tool lookup service com.tevu.desktop account supabase-refresh-token"), "");
    EXPECT_TRUE((*await({{"event", "signed-out"}}))["payload"].is_null());
}

TEST_F(TrayGui, StatusNotifierItemAnswersActivateAndContextMenu) {
    std::string record = start_watcher().record;
    Child& app = start_app();
    std::string line;
    ASSERT_TRUE(wait_until([&] { return !(line = read_file(record)).empty(); }, 20s)) << "the item never registered";
    std::string service = line.substr(0, line.find(' '));
    EXPECT_EQ(line.substr(line.find(' ') + 1), "/StatusNotifierItem\n");
    EXPECT_EQ(service.rfind("org.kde.StatusNotifierItem-", 0), 0u) << service;
    // No icon went to an XEmbed tray instead.
    for (auto& w : windows()) EXPECT_FALSE(w.instance == "tevu" && mapped(w.id));

    auto prop = [&](const std::string& name) {
        return run("gdbus call --session --dest " + service +
                   " --object-path /StatusNotifierItem --method org.freedesktop.DBus.Properties.Get "
                   "org.kde.StatusNotifierItem " +
                   name + " 2>&1");
    };
    EXPECT_EQ(prop("Id"), "(<'tevu'>,)\n");
    EXPECT_EQ(prop("ItemIsMenu"), "(<false>,)\n");
    EXPECT_EQ(prop("Status"), "(<'Active'>,)\n");
    EXPECT_EQ(prop("Title"), "(<'" + kBrand + "'>,)\n");
    EXPECT_EQ(prop("ToolTip"), "(<('', @a(iiay) [], '" + kBrand + "', '')>,)\n");
    EXPECT_EQ(prop("IconPixmap").rfind("(<[(44, 44, [byte 0x00", 0), 0u) << prop("IconPixmap").substr(0, 60);

    auto dropdown = await_window(kBrand + " agenda");
    ASSERT_TRUE(dropdown);
    sni_call(service, "Activate", 1700, 10);
    ASSERT_TRUE(wait_until([&] { return mapped(dropdown->id); }, 10s)) << "Activate did not show the dropdown";
    EXPECT_TRUE(at(dropdown->id, 1540, 16));
    sni_call(service, "Activate", 1700, 10);
    ASSERT_TRUE(wait_until([&] { return !mapped(dropdown->id); }, 10s)) << "a second Activate did not hide it";
    // Near the right edge the dropdown keeps 8 pixels clear of it.
    sni_call(service, "Activate", 1910, 3);
    ASSERT_TRUE(wait_until([&] { return mapped(dropdown->id); }, 10s));
    EXPECT_TRUE(at(dropdown->id, 1592, 9));
    sni_call(service, "Activate", 1910, 3);
    ASSERT_TRUE(wait_until([&] { return !mapped(dropdown->id); }, 10s));

    sni_call(service, "ContextMenu", 1700, 10);
    ASSERT_TRUE(wait_until([&] { return menu_open(); }, 10s)) << "ContextMenu opened no menu";
    EXPECT_FALSE(mapped(dropdown->id));
    EXPECT_EQ(count({{"event", "dropdown-open"}}), 2u);
    key("Up Return");  // "Quit quorvel"
    auto status = app.wait_exit(20s);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0);
}

// Where the panel draws a symbolic icon in its own colour the item names that one;
// elsewhere (Plasma and swaybar draw it as it is) the one that carries its own contrast.
TEST_F(TrayGui, StatusNotifierItemNamesTheIconThePanelShowsWell) {
    for (auto [desktop, name] : std::vector<std::pair<std::string, std::string>>{
             {"GNOME", "tevu-symbolic"}, {"XFCE", "tevu-symbolic"}, {"KDE", "tevu-tray"}, {"sway", "tevu-tray"}}) {
        SCOPED_TRACE(desktop);
        children.clear();
        fs::remove(queue_path);
        ASSERT_TRUE(wait_until([] { return !bus_name_owned("com.tevu.desktop"); }, 10s));
        std::string record = start_watcher({}, "watcher-" + desktop).record;
        start_app({"XDG_CURRENT_DESKTOP=" + desktop});
        std::string service = registered_item(record);
        ASSERT_FALSE(service.empty());
        auto prop = [&](const std::string& property) { return sni_property(service, property); };
        EXPECT_EQ(prop("IconName"), "(<'" + name + "'>,)\n");
        std::smatch m;
        std::string path_reply = prop("IconThemePath");
        ASSERT_TRUE(std::regex_match(path_reply, m, std::regex("\\(<'(/[^']+)'>,\\)\n"))) << path_reply;
        fs::path root = m[1].str();
        // Both icons as they stand in the sources, found as a theme folder and at the
        // path's top; the symbolic one is also what is installed.
        for (const std::string icon : {"tevu-symbolic", "tevu-tray"}) {
            std::string svg = read_file(TEVU_SOURCE_DIR "/config/icons/" + icon + ".svg");
            ASSERT_NE(svg.find("<svg"), std::string::npos);
            EXPECT_EQ(read_file((root / ("hicolor/scalable/apps/" + icon + ".svg")).string()), svg);
            EXPECT_EQ(read_file((root / (icon + ".svg")).string()), svg);
        }
        // The pixmap, for hosts without the name, is drawn as it is: black inside an
        // opaque white outline.
        std::string pixmap = prop("IconPixmap");
        EXPECT_EQ(pixmap.rfind("(<[(44, 44, [byte 0x00", 0), 0u);
        EXPECT_NE(pixmap.find("0xff, 0xff, 0xff, 0xff"), std::string::npos) << "no white outline";
        EXPECT_NE(pixmap.find("0xff, 0x00, 0x00, 0x00"), std::string::npos) << "no black glyph";
    }
}

TEST_F(TrayGui, OnAStatusNotifierHostTheDropdownOpensBelowThePanel) {
    // A 24-pixel panel along the top that keeps windows out of its strip.
    start({"/usr/bin/trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height", "24",
           "--SetDockType", "true", "--SetPartialStrut", "true", "--expand", "false"});
    ASSERT_TRUE(wait_until([] { return run("xprop -root _NET_WORKAREA").find("= 0, 24,") != std::string::npos; }, 10s))
        << run("xprop -root _NET_WORKAREA");
    std::string record = start_watcher().record;
    start_app();
    std::string service = registered_item(record);
    ASSERT_FALSE(service.empty());
    auto dropdown = await_window(kBrand + " agenda");
    ASSERT_TRUE(dropdown);
    // A click on the panel: the card starts 6 below the panel's edge; a click below
    // the panel is the icon's place as before.
    struct Case {
        int x, y, card_x, card_y;
    };
    for (auto c : {Case{1900, 12, 1592, 30}, Case{1700, 100, 1540, 106}}) {
        for (bool open : {true, false}) {
            sni_call(service, "Activate", c.x, c.y);
            ASSERT_TRUE(wait_until([&] { return mapped(dropdown->id) == open; }, 10s)) << c.x << "," << c.y;
            if (open) {
                EXPECT_TRUE(at(dropdown->id, c.card_x, c.card_y)) << c.x << "," << c.y;
            }
        }
    }
}

// With the panel at the bottom the dropdown opens above it, and keeps its bottom edge
// there when its page fits the window to the card.
TEST_F(TrayGui, AboveABottomPanelTheDropdownOpensUpwards) {
    start({"/usr/bin/trayer", "--edge", "bottom", "--align", "right", "--widthtype", "request", "--height", "24",
           "--SetDockType", "true", "--SetPartialStrut", "true", "--expand", "false"});
    ASSERT_TRUE(wait_until(
        [] { return run("xprop -root _NET_WORKAREA").find("= 0, 0, 1920, 1056") != std::string::npos; }, 10s))
        << run("xprop -root _NET_WORKAREA");
    start_app();
    auto dropdown = await_window(kBrand + " agenda");
    ASSERT_TRUE(dropdown);
    // Its bottom edge 6 above the given edge, the card fitted by its page.
    auto above = [&](int x, int bottom) {
        std::optional<XWindow> w;
        bool placed = wait_until(
            [&] { return (w = refresh(dropdown->id)) && w->x == x && w->y + w->height == bottom && w->height != 300; },
            10s);
        return placed ? testing::AssertionSuccess()
                      : testing::AssertionFailure() << "at " << (w ? w->x : -1) << "," << (w ? w->y : -1) << " size "
                                                    << (w ? w->width : -1) << "x" << (w ? w->height : -1);
    };

    auto icon = tray_icon();
    ASSERT_TRUE(icon) << "the icon never embedded in the tray";
    ASSERT_GE(icon->y, 1056);
    for (bool open : {true, false}) {
        click(icon->x + icon->width / 2, icon->y + icon->height / 2, 1);
        ASSERT_TRUE(wait_until([&] { return mapped(dropdown->id) == open; }, 10s));
        if (open) {
            EXPECT_TRUE(above(dropdown_for(icon->x, 0, icon->width, 0).first, icon->y - 6));
        }
    }

    std::string service = registered_item(start_watcher().record);
    ASSERT_FALSE(service.empty());
    for (bool open : {true, false}) {
        sni_call(service, "Activate", 1700, 1070);
        ASSERT_TRUE(wait_until([&] { return mapped(dropdown->id) == open; }, 10s));
        if (open) {
            EXPECT_TRUE(above(1540, 1050));
        }
    }
}

TEST_F(TrayGui, AWatcherThatRefusesLeavesTheIconToTheXembedTray) {
    start_watcher({"--refuse"});
    start_trayer();
    start_app();
    EXPECT_TRUE(tray_icon()) << "no icon in the XEmbed tray after the watcher refused";
}

// The hosts open the item's menu from its dbusmenu export, never from ContextMenu.
TEST_F(TrayGui, StatusNotifierItemExportsItsMenuOverDbusmenu) {
    std::string record = start_watcher().record;
    Child& app = start_app();
    std::string service = registered_item(record);
    ASSERT_FALSE(service.empty()) << "the item never registered";
    std::smatch m;
    std::string menu_reply = sni_property(service, "Menu");
    ASSERT_TRUE(std::regex_match(menu_reply, m, std::regex("\\(<objectpath '(/[^']*)'>,\\)\n"))) << menu_reply;
    std::string path = m[1].str();
    EXPECT_NE(path, "/NO_DBUSMENU");
    auto menu_call = [&](const std::string& method, const std::string& args) {
        return run("gdbus call --session --dest " + service + " --object-path " + path +
                   " --method com.canonical.dbusmenu." + method + " -- " + args + " 2>&1");
    };

    // The layout: the menu's entries in order, each by its text as it stands.
    std::string layout = menu_call("GetLayout", "0 -1 '[]'");
    struct Entry {
        int id;
        std::string label;
        bool separator;
    };
    std::vector<Entry> entries;
    std::regex child("<\\((\\d+), \\{([^}]*)\\}, @?a?v? ?\\[\\]\\)>");
    for (auto it = std::sregex_iterator(layout.begin(), layout.end(), child); it != std::sregex_iterator(); ++it) {
        std::string props = (*it)[2].str();
        std::smatch label;
        std::regex_search(props, label, std::regex("'label': <'([^']*)'>"));
        entries.push_back({std::stoi((*it)[1].str()), label.empty() ? "" : label[1].str(),
                           props.find("'type': <'separator'>") != std::string::npos});
    }
    auto menu = tevu::app::tray_menu();
    ASSERT_EQ(entries.size(), menu.size()) << layout;
    for (size_t i = 0; i < menu.size(); ++i) {
        EXPECT_EQ(entries[i].separator, menu[i].id.empty()) << i << ": " << layout;
        if (!menu[i].id.empty()) {
            EXPECT_EQ(entries[i].label, menu[i].text) << layout;
        }
    }
    EXPECT_EQ(entries[1].label.rfind("Capture   ", 0), 0u);

    // Choosing Capture summons; choosing Quit ends the app with status 0.
    auto palette = await_window(kBrand);
    ASSERT_TRUE(palette);
    menu_call("Event", std::to_string(entries[1].id) + " clicked '<0>' 0");
    ASSERT_TRUE(wait_until([&] { return mapped(palette->id); }, 10s)) << "Capture did not summon the palette";
    ask("dismiss_palette");
    menu_call("Event", std::to_string(entries.back().id) + " clicked '<0>' 0");
    auto status = app.wait_exit(20s);
    ASSERT_TRUE(status) << "Quit did not end the process";
    EXPECT_EQ(*status, 0);
}

// A panel that starts after the app, or restarts, gets the item; the XEmbed icon
// stands in only while no watcher is there.
TEST_F(TrayGui, AWatcherThatAppearsLateOrRestartsGetsTheItem) {
    start_trayer();
    start_app();
    ASSERT_TRUE(tray_icon()) << "no XEmbed icon while no watcher runs";

    Watcher first = start_watcher({}, "first");
    std::string service = registered_item(first.record);
    ASSERT_FALSE(service.empty()) << "the item never registered with a watcher that came later";
    EXPECT_TRUE(wait_until([&] { return !xembed_icon_shown(); }, 10s)) << "the XEmbed icon stayed beside the item";

    first.child->stop();
    EXPECT_TRUE(tray_icon()) << "no XEmbed icon once the watcher had gone";

    Watcher second = start_watcher({}, "second");
    EXPECT_EQ(registered_item(second.record), service) << "the item did not register with the new watcher";
    EXPECT_TRUE(wait_until([&] { return !xembed_icon_shown(); }, 10s));
    EXPECT_EQ(sni_property(service, "Id"), "(<'tevu'>,)\n");
}

// A watcher busy at login answers after seconds; the item waits for it.
TEST_F(TrayGui, AWatcherThatAnswersLateStillGetsTheItem) {
    start_trayer();
    std::string record = start_watcher({"--answer-after", "5000"}).record;
    start_app();
    std::string service = registered_item(record);
    ASSERT_FALSE(service.empty()) << "the item never registered";
    EXPECT_TRUE(bus_name_owned(service)) << "the item gave up its name";
    EXPECT_EQ(sni_property(service, "Id"), "(<'tevu'>,)\n");
    EXPECT_FALSE(xembed_icon_shown()) << "the XEmbed icon showed although a watcher was there";
}

// The window manager reads a window's whole icon each time it maps it; the windows
// kept out of the taskbar are mapped on every summon and shown only small.
TEST_F(TrayGui, WindowsKeptOutOfTheTaskbarCarryTheIconAtTheSmallSizesOnly) {
    start_app();
    for (const std::string& title : {kBrand, kBrand + " receipt", kBrand + " agenda"}) {
        auto window = await_window(title);
        ASSERT_TRUE(window) << title;
        EXPECT_EQ(icon_sides(window->id), (std::vector<long>{64, 48, 32, 16})) << title;
    }
}

TEST_F(TrayGui, ReceiptTakesThePalettesPlaceWithoutTakingFocusAndUndoWorks) {
    unsigned long holder = start_holder();
    ASSERT_NE(holder, 0u);
    start_app();
    auto palette = await_window(kBrand), toast = await_window(kBrand + " receipt");
    ASSERT_TRUE(palette && toast);

    ask("summon_palette");
    ASSERT_TRUE(wait_until([&] { return mapped(palette->id) && active_window() == palette->id; }, 10s));
    ASSERT_TRUE(at(palette->id, 640, 216));

    json receipt = {{"title", "Filed 2 things"}, {"meta", "Home \u00b7 Clean the gutters"}, {"undo", true}};
    EXPECT_EQ(ask("show_receipt", {{"payload", receipt}, {"undoable", true}})["ok"], nullptr);
    // 105 right of the palette's left edge, top edges level; the palette and the
    // overlay gone, the keyboard back with the holder.
    ASSERT_TRUE(wait_until([&] { return mapped(toast->id); }, 10s)) << "the toast never showed";
    EXPECT_TRUE(at(toast->id, 745, 216));
    EXPECT_TRUE(wait_until([&] { return !mapped(palette->id); }, 10s));
    EXPECT_TRUE(wait_until([&] { return active_window() == holder; }, 10s)) << "focus did not go back";
    EXPECT_TRUE(await({{"event", "receipt"}, {"payload", receipt}})) << "the pages never heard the receipt";
    // The page fitted the window to its card.
    std::optional<XWindow> fitted;
    ASSERT_TRUE(wait_until([&] { return (fitted = refresh(toast->id)) && fitted->height != 62; }, 10s));
    EXPECT_EQ(fitted->width, 430);
    EXPECT_GE(fitted->height, 40);
    EXPECT_LE(fitted->height, 80);

    // The Undo chip sits at the card's right end; a click reaches it without focus.
    click(fitted->x + 430 - 15 - 18, fitted->y + fitted->height / 2, 1);
    ASSERT_TRUE(await({{"event", "undo"}}, 10s)) << "the chip did not undo";
    EXPECT_TRUE(wait_until([&] { return !mapped(toast->id); }, 10s));
    EXPECT_EQ(active_window(), holder);

    // Two receipts in a row: one expiry, 5 seconds after the second.
    json first = {{"title", "first"}, {"meta", ""}, {"undo", false}},
         second = {{"title", "second"}, {"meta", ""}, {"undo", true}};
    ask("show_receipt", {{"payload", first}, {"undoable", false}});
    ask("show_receipt", {{"payload", second}, {"undoable", true}});
    auto shown = await({{"event", "receipt"}, {"payload", second}});
    ASSERT_TRUE(shown);
    auto expired = await({{"event", "undo-expired"}}, 20s);
    ASSERT_TRUE(expired) << "no undo-expired";
    EXPECT_GE((*expired)["at"].get<int64_t>() - (*shown)["at"].get<int64_t>(), 4900);
    EXPECT_TRUE(wait_until([&] { return !mapped(toast->id); }, 10s));
    // Neither the undone receipt's timer nor the first one's acted.
    EXPECT_EQ(count({{"event", "undo-expired"}}), 1u);
    EXPECT_EQ(count({{"event", "undo"}}), 1u);

    // Bad arguments change nothing.
    auto bad = ask("show_receipt", {{"payload", first}, {"undoable", "yes"}});
    EXPECT_NE(bad.value("err", "").find("invalid args `undoable`"), std::string::npos) << bad.dump();
    EXPECT_FALSE(mapped(toast->id));
}

TEST_F(TrayGui, OnDemandWindowsHideOnCloseAndThePolicyFollowsThem) {
    WebApp web;
    unsigned long holder = start_holder();
    ASSERT_NE(holder, 0u);
    start_app({web.base()});

    ask("open_tevu");
    std::optional<XWindow> main;
    ASSERT_TRUE(wait_until(
        [&] {
            for (auto& w : windows_named(kBrand))
                if (w.width == 1280 && mapped(w.id)) return (main = w).has_value();
            return false;
        },
        20s));
    ASSERT_TRUE(wait_until([&] { return web.visits.load() == 1; }, 20s)) << "the service base URL was not loaded";
    ask("open_calendar_sync");
    auto settings = await_window(kBrand + " \u2014 Calendar sync");
    ASSERT_TRUE(settings);
    ASSERT_TRUE(wait_until([&] { return mapped(settings->id) && active_window() == settings->id; }, 10s));
    EXPECT_EQ(settings->width, 600);
    EXPECT_EQ(settings->height, 640);

    // Closing main while settings shows: main hides, settings keeps its taskbar entry.
    run("xdotool windowactivate --sync " + hex(main->id) + " key alt+F4");
    ASSERT_TRUE(wait_until([&] { return !mapped(main->id); }, 10s)) << "main did not hide";
    EXPECT_TRUE(mapped(settings->id));
    EXPECT_EQ(properties(settings->id).find("_NET_WM_STATE_SKIP_TASKBAR"), std::string::npos);
    EXPECT_TRUE(refresh(main->id)) << "main was destroyed";

    // Closing settings as well: focus goes back to where it was before.
    run("xdotool windowactivate --sync " + hex(settings->id) + " key alt+F4");
    ASSERT_TRUE(wait_until([&] { return !mapped(settings->id); }, 10s));
    EXPECT_TRUE(wait_until([&] { return active_window() == holder; }, 10s)) << "focus did not go back";

    // The same X window again, its page not loaded anew.
    ask("open_tevu");
    ASSERT_TRUE(wait_until([&] { return mapped(main->id); }, 10s));
    ask("get_api_base");
    EXPECT_EQ(web.visits.load(), 1);
    EXPECT_EQ(windows_named(kBrand).size(), 2u);  // the palette and main
}

TEST_F(TrayGui, CtrlQInTheWebApplicationWindowQuits) {
    WebApp web;
    Child& app = start_app({web.base()});
    auto palette = await_window(kBrand);
    ASSERT_TRUE(palette);
    // Not in the resident windows: the palette has no application menu.
    ask("summon_palette");
    ASSERT_TRUE(wait_until([&] { return active_window() == palette->id; }, 10s));
    key("ctrl+q");
    ask("dismiss_palette");
    EXPECT_TRUE(app.running());

    ask("open_tevu");
    std::optional<XWindow> main;
    ASSERT_TRUE(wait_until(
        [&] {
            for (auto& w : windows_named(kBrand))
                if (w.width == 1280 && mapped(w.id) && active_window() == w.id) return (main = w).has_value();
            return false;
        },
        20s));
    key("ctrl+q");
    auto status = app.wait_exit(20s);
    ASSERT_TRUE(status) << "Ctrl+Q did not quit";
    EXPECT_EQ(*status, 0);
}

TEST_F(TrayGui, CopyTextThroughThePageBridge) {
    start_app();
    const std::string text = "https://app.example.test/invite/\u00e9\u2713";
    EXPECT_EQ(ask("copy_text", {{"text", text}})["ok"], nullptr);
    EXPECT_EQ(run("xclip -o -selection clipboard"), text);
    auto bad = ask("copy_text", {{"text", 5}});
    EXPECT_NE(bad.value("err", "").find("invalid args `text`"), std::string::npos) << bad.dump();
    EXPECT_EQ(run("xclip -o -selection clipboard"), text);
}
