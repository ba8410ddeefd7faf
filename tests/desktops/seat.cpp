/*
 * Drives a desktop session's keyboard, pointer and screenshots through the tools that session
 * accepts, and works out the area its panels leave free. Seat::for_session picks one backend from
 * the environment, and the rest of the work goes through the virtual methods of Seat. The X, KWin
 * and sway backends start a helper process for each action and keep nothing between calls, while
 * the mutter one holds a D-Bus connection and a remote desktop session from construction to
 * destruction. Input methods return nothing, so a caller learns of their effect from the screen;
 * screenshot reports whether its picture exists.
 */
#include "tests/desktops/seat.hpp"

#include <X11/Xlib.h>
#include <gio/gio.h>
#include <linux/input-event-codes.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/e2e/desktop.hpp"
#include "tests/integration/shell/x_session.hpp"

#ifndef TEVU_MATRIX_KWIN_INPUT
#error "the matrix build names its KWin input client"
#endif

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace tevu::matrix {

// The X geometry form, size before position: a 300 by 200 rectangle at (10, 20) gives
// "300x200+10+20".
std::string Rect::text() const {
    return std::to_string(w) + "x" + std::to_string(h) + "+" + std::to_string(x) + "+" + std::to_string(y);
}

// On each axis at most one of the two differences is positive, and the 0 stands in when the spans
// overlap. The result is the larger axis gap, not the diagonal: from {0, 0, 10, 10} to {13, 14, 5,
// 5} dx is 3 and dy is 4, so the distance is 4.
int distance(const Rect& a, const Rect& b) {
    int dx = std::max({0, b.x - a.right(), a.x - b.right()});
    int dy = std::max({0, b.y - a.bottom(), a.y - b.bottom()});
    return std::max(dx, dy);
}

namespace {

using e2e::run;

// An unset variable reads as an empty string, so callers cannot tell the two apart.
std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// "ctrl+alt+space" gives three parts in their order. An empty combination gives no parts at all,
// so callers must cope with an empty list.
std::vector<std::string> split(const std::string& combo, char sep) {
    std::vector<std::string> parts;
    std::stringstream in(combo);
    for (std::string part; std::getline(in, part, sep);) parts.push_back(part);
    return parts;
}

// ---- X sessions: XTEST through xdotool, the root window through import

class XSeat : public Seat {
public:
    void key(const std::string& combo) override { run({"xdotool", "key", "--clearmodifiers", combo}); }
    // The "--" ends the options, so a text that starts with a dash is still typed.
    void type(const std::string& text) override { run({"xdotool", "type", "--delay", "12", "--", text}); }
    void click(int x, int y, int button) override {
        // --sync waits for the pointer to arrive; the click that follows is a separate process and
        // lands wherever the pointer is then.
        run({"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y)});
        run({"xdotool", "click", std::to_string(button)});
    }
    void park() override { run({"xdotool", "mousemove", "--sync", "960", "700"}); }
    bool screenshot(const fs::path& png) override {
        return run({"import", "-silent", "-window", "root", png.string()}) == 0 && fs::exists(png);
    }
};

// ---- Linux key codes for the compositors that take them (KWin's fake input)

std::optional<std::pair<int, bool>> code_of_char(char c) {
    // Linux numbers letter keys by their place on the keyboard, not by the alphabet, so the index
    // within a row is the offset from the row's first key. 'W' is lowered to 'w', found at index 1
    // of the first row, and gives KEY_Q + 1 with shift.
    static const std::string row1 = "qwertyuiop", row2 = "asdfghjkl", row3 = "zxcvbnm";
    static const std::map<char, std::pair<int, bool>> others = {
        {' ', {KEY_SPACE, false}}, {'@', {KEY_2, true}},      {'.', {KEY_DOT, false}},        {'-', {KEY_MINUS, false}},
        {'_', {KEY_MINUS, true}},  {',', {KEY_COMMA, false}}, {'\'', {KEY_APOSTROPHE, false}}};
    char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Lowering changes capitals only, so this is the shift flag for letters; for other characters
    // the table holds it.
    bool upper = lower != c;
    if (auto at = row1.find(lower); at != std::string::npos) return std::make_pair(KEY_Q + int(at), upper);
    if (auto at = row2.find(lower); at != std::string::npos) return std::make_pair(KEY_A + int(at), upper);
    if (auto at = row3.find(lower); at != std::string::npos) return std::make_pair(KEY_Z + int(at), upper);
    if (c >= '1' && c <= '9') return std::make_pair(KEY_1 + (c - '1'), false);
    // KEY_0 follows KEY_9 in the numbering, so zero cannot be counted back from KEY_1 like the
    // other digits.
    if (c == '0') return std::make_pair(KEY_0, false);
    if (auto it = others.find(c); it != others.end()) return it->second;
    return std::nullopt;
}

// Names match in any case, so "Escape" and "escape" are the same key. A single character falls
// through to code_of_char, but its shift flag is dropped here: "A" gives the same code as "a", and
// a combination that needs shift has to name it.
std::optional<int> code_of_name(const std::string& name) {
    static const std::map<std::string, int> names = {
        {"super", KEY_LEFTMETA}, {"shift", KEY_LEFTSHIFT},    {"ctrl", KEY_LEFTCTRL}, {"control", KEY_LEFTCTRL},
        {"alt", KEY_LEFTALT},    {"space", KEY_SPACE},        {"escape", KEY_ESC},    {"tab", KEY_TAB},
        {"return", KEY_ENTER},   {"backspace", KEY_BACKSPACE}};
    std::string lower;
    for (char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (auto it = names.find(lower); it != names.end()) return it->second;
    if (name.size() == 1)
        if (auto c = code_of_char(name[0])) return c->first;
    return std::nullopt;
}

class KWinSeat : public Seat {
public:
    void key(const std::string& combo) override {
        // A part without a known code is left out, and the remaining keys are still pressed.
        std::vector<int> codes;
        for (auto& part : split(combo, '+'))
            if (auto c = code_of_name(part)) codes.push_back(*c);
        std::vector<std::string> argv = {TEVU_MATRIX_KWIN_INPUT};
        for (int c : codes) argv.insert(argv.end(), {"key", std::to_string(c), "1"});
        // Releases run backwards so that the modifiers are held around the main key:
        // "ctrl+alt+space" presses ctrl, alt, space and lets go of space, alt, ctrl. All of it
        // travels in one run of the client.
        for (auto it = codes.rbegin(); it != codes.rend(); ++it)
            argv.insert(argv.end(), {"key", std::to_string(*it), "0"});
        run(argv);
    }
    void type(const std::string& text) override {
        std::vector<std::string> argv = {TEVU_MATRIX_KWIN_INPUT};
        for (char ch : text) {
            auto c = code_of_char(ch);
            // Characters outside the tables of code_of_char are skipped, and the rest of the text
            // is still typed.
            if (!c) continue;
            // Shift goes down and up around each character that needs it, so the "b" in "Ab" is
            // typed without it.
            if (c->second) argv.insert(argv.end(), {"key", std::to_string(KEY_LEFTSHIFT), "1"});
            argv.insert(argv.end(), {"key", std::to_string(c->first), "1", "key", std::to_string(c->first), "0"});
            if (c->second) argv.insert(argv.end(), {"key", std::to_string(KEY_LEFTSHIFT), "0"});
        }
        run(argv);
    }
    void click(int x, int y, int button) override {
        // A button number other than 2 or 3 counts as the left one.
        std::string b = std::to_string(button == 3 ? BTN_RIGHT : button == 2 ? BTN_MIDDLE : BTN_LEFT);
        run({TEVU_MATRIX_KWIN_INPUT, "move", std::to_string(x), std::to_string(y), "button", b, "1", "button", b, "0"});
    }
    void park() override { run({TEVU_MATRIX_KWIN_INPUT, "move", "960", "700"}); }
    bool screenshot(const fs::path& png) override {
        // A picture left from an earlier call would satisfy the wait below at once.
        fs::remove(png);
        run({"spectacle", "-b", "-n", "-f", "-o", png.string()});
        // The exit status is not used; what counts is a file with content. An empty file means
        // that writing has only begun, so polling goes on for up to ten seconds.
        return xtest::wait_until([&] { return fs::exists(png) && fs::file_size(png) > 0; }, 10s, 100ms);
    }
};

// ---- mutter: org.gnome.Mutter.RemoteDesktop for input, org.gnome.Shell.Screenshot

class MutterSeat : public Seat {
public:
    // The steps depend on each other: the bus carries the calls, CreateSession yields the object
    // path, and Start needs that path. A failure does not throw. Without a bus each call returns
    // null, session_ stays empty, and Start is left out.
    MutterSeat() {
        bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        // The shell takes screenshots for the names it trusts; this is one of them.
        call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
             g_variant_new("(su)", "org.gnome.Screenshot", 4u));
        if (GVariant* r = call("org.gnome.Mutter.RemoteDesktop", "/org/gnome/Mutter/RemoteDesktop",
                               "org.gnome.Mutter.RemoteDesktop", "CreateSession", nullptr)) {
            // "&o" lends a pointer into the reply, so the path has to be copied into session_
            // before the reply is released.
            const char* path = nullptr;
            g_variant_get(r, "(&o)", &path);
            session_ = path ? path : "";
            g_variant_unref(r);
        }
        if (!session_.empty()) unref(session_call("Start", nullptr));
    }
    // Stop travels over the connection, so it comes before the connection is given up.
    ~MutterSeat() override {
        if (!session_.empty()) unref(session_call("Stop", nullptr));
        if (bus_) g_object_unref(bus_);
    }
    // Same order as on the other seats: pressed from first to last, released from last to first.
    void key(const std::string& combo) override {
        std::vector<unsigned> syms;
        for (auto& part : split(combo, '+')) syms.push_back(keysym(part));
        for (unsigned s : syms) press_sym(s, true);
        for (auto it = syms.rbegin(); it != syms.rend(); ++it) press_sym(*it, false);
    }
    void type(const std::string& text) override {
        for (char c : text) {
            // Keysyms of the Latin-1 characters have the value of the character itself, so 'A'
            // goes out as 65 with no lookup and no separate shift.
            unsigned s = static_cast<unsigned char>(c);
            press_sym(s, true);
            press_sym(s, false);
        }
    }
    void click(int x, int y, int button) override {
        // The button event carries no position, so the pointer has to be in place first. The calls
        // are synchronous, which keeps the order.
        move_to(x, y);
        int code = button == 3 ? BTN_RIGHT : button == 2 ? BTN_MIDDLE : BTN_LEFT;
        unref(session_call("NotifyPointerButton", g_variant_new("(ib)", code, TRUE)));
        unref(session_call("NotifyPointerButton", g_variant_new("(ib)", code, FALSE)));
    }
    void park() override { move_to(960, 700); }
    bool screenshot(const fs::path& png) override {
        // With the old file gone, its existence after the call shows that the shell wrote a new
        // one.
        fs::remove(png);
        unref(call("org.gnome.Shell.Screenshot", "/org/gnome/Shell/Screenshot", "org.gnome.Shell.Screenshot",
                   "Screenshot", g_variant_new("(bbs)", FALSE, FALSE, png.c_str())));
        return fs::exists(png);
    }

private:
    // The short modifier names are not X keysym names, hence the table. Everything else goes to
    // XStringToKeysym, which minds the case: "Tab" is known, "tab" is not. An unknown name gives
    // 0.
    static unsigned keysym(const std::string& name) {
        static const std::map<std::string, unsigned> mods = {
            {"super", 0xffeb}, {"shift", 0xffe1}, {"ctrl", 0xffe3}, {"control", 0xffe3}, {"alt", 0xffe9}};
        if (auto it = mods.find(name); it != mods.end()) return it->second;
        KeySym s = XStringToKeysym(name.c_str());
        return s == NoSymbol ? 0 : static_cast<unsigned>(s);
    }
    void press_sym(unsigned sym, bool down) {
        unref(session_call("NotifyKeyboardKeysym", g_variant_new("(ub)", sym, down ? TRUE : FALSE)));
    }
    // Absolute motion needs a screen-cast stream; relative motion from the corner
    // that the pointer is pushed into does not.
    void move_to(int x, int y) {
        // The push is far longer than the 1920x1080 screen, so the pointer ends at (0, 0) from
        // wherever it was, and the second motion then equals the wanted coordinates.
        unref(session_call("NotifyPointerMotionRelative", g_variant_new("(dd)", -10000.0, -10000.0)));
        unref(session_call("NotifyPointerMotionRelative", g_variant_new("(dd)", double(x), double(y))));
    }
    GVariant* session_call(const char* method, GVariant* args) {
        return call("org.gnome.Mutter.RemoteDesktop", session_.c_str(), "org.gnome.Mutter.RemoteDesktop.Session",
                    method, args);
    }
    // Returns a reply that the caller must release, or null when there is no bus or the call
    // failed; a failure is printed to stderr. The call blocks for up to 20000 milliseconds.
    GVariant* call(const char* dest, const char* path, const char* iface, const char* method, GVariant* args) {
        if (!bus_) return nullptr;
        GError* error = nullptr;
        GVariant* r = g_dbus_connection_call_sync(bus_, dest, path, iface, method, args, nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 20000, nullptr, &error);
        if (error) {
            std::fprintf(stderr, "matrix: %s.%s: %s\n", iface, method, error->message);
            g_error_free(error);
        }
        return r;
    }
    // g_variant_unref does not take null, which is what a failed call returns, so results are
    // passed through here.
    static void unref(GVariant* v) {
        if (v) g_variant_unref(v);
    }
    GDBusConnection* bus_ = nullptr;
    // The object path from CreateSession; empty means that no session exists to start or stop.
    std::string session_;
};

// ---- sway: wtype for keys, the seat's own cursor commands, grim

// Each wtype is a new virtual keyboard, and sway drops the first event it sends: a
// shift press and release go first.
class SwaySeat : public Seat {
public:
    void key(const std::string& combo) override {
        auto parts = split(combo, '+');
        std::vector<std::string> mods, argv = {"wtype", "-M", "shift", "-m", "shift"};
        // All parts but the last are modifiers, renamed to wtype's words where they differ.
        // "super+Tab" becomes -M logo -k Tab -m logo after the leading shift pair.
        for (size_t i = 0; i + 1 < parts.size(); ++i)
            mods.push_back(parts[i] == "super" ? "logo" : parts[i] == "control" ? "ctrl" : parts[i]);
        for (auto& m : mods) argv.insert(argv.end(), {"-M", m});
        argv.insert(argv.end(), {"-k", parts.empty() ? "" : parts.back()});
        for (auto it = mods.rbegin(); it != mods.rend(); ++it) argv.insert(argv.end(), {"-m", *it});
        run(argv);
    }
    void type(const std::string& text) override {
        run({"wtype", "-M", "shift", "-m", "shift", "-d", "12", "--", text});
    }
    void click(int x, int y, int button) override {
        std::string b = button == 3 ? "button3" : button == 2 ? "button2" : "button1";
        // Press and release act at the cursor's position, so it is set first; each step is its own
        // command, run in turn.
        run({"swaymsg", "seat", "seat0", "cursor", "set", std::to_string(x), std::to_string(y)});
        run({"swaymsg", "seat", "seat0", "cursor", "press", b});
        run({"swaymsg", "seat", "seat0", "cursor", "release", b});
    }
    void park() override { run({"swaymsg", "seat", "seat0", "cursor", "set", "960", "700"}); }
    bool screenshot(const fs::path& png) override { return run({"grim", png.string()}) == 0 && fs::exists(png); }
};

}  // namespace

std::optional<Rect> Seat::workarea() {
    // What the panels leave, as the window manager publishes it on the X root...
    std::string out = xtest::run("xprop -root -notype _NET_WORKAREA 2>/dev/null");
    int x, y, w, h;
    // The property holds four numbers for each virtual desktop, and the first four are taken: "=
    // 0, 28, 1920, 1052, ..." gives a rectangle 1920 by 1052 at (0, 28). When the property is
    // missing, the output has no '=' and the next source is tried.
    if (auto at = out.find('=');
        at != std::string::npos && std::sscanf(out.c_str() + at + 1, " %d, %d, %d, %d", &x, &y, &w, &h) == 4)
        return Rect{x, y, w, h};
    // ...sway as the focused workspace's area...
    if (!env("SWAYSOCK").empty()) {
        std::string text;
        run({"swaymsg", "-r", "-t", "get_workspaces"}, &text);
        // With exceptions off, text that is not JSON gives a discarded value, which is no array,
        // so a failed swaymsg leads on to the last source.
        auto list = nlohmann::json::parse(text, nullptr, false);
        if (list.is_array())
            for (auto& ws : list)
                if (ws.value("focused", false) && ws.contains("rect"))
                    return Rect{ws["rect"].value("x", 0), ws["rect"].value("y", 0), ws["rect"].value("width", 0),
                                ws["rect"].value("height", 0)};
    }
    // ...or as the session found it from the shell's panels.
    if (std::sscanf(env("MATRIX_WORKAREA").c_str(), "%d %d %d %d", &x, &y, &w, &h) == 4) return Rect{x, y, w, h};
    return std::nullopt;
}

// An unset or unknown MATRIX_INPUT ends at the plain X seat.
std::unique_ptr<Seat> Seat::for_session() {
    std::string input = env("MATRIX_INPUT");
    if (input == "kwin") return std::make_unique<KWinSeat>();
    if (input == "mutter") return std::make_unique<MutterSeat>();
    if (input == "sway") return std::make_unique<SwaySeat>();
    // MATRIX_SHOT is read only when the input is "x"; the other inputs bring their own
    // screenshots.
    if (input == "x" && env("MATRIX_SHOT") == "gnome") {
        // Keys and clicks through XTEST; screenshots from the shell, which draws the panel.
        struct GnomeX : XSeat {
            // Constructing this member also opens a remote desktop session, although just its
            // screenshot method is used here.
            MutterSeat shots;
            bool screenshot(const fs::path& png) override { return shots.screenshot(png); }
        };
        return std::make_unique<GnomeX>();
    }
    return std::make_unique<XSeat>();
}

}  // namespace tevu::matrix
