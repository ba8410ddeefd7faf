// tevu-matrix: one user's scenario on the real app, on the desktop the session runs
// (tests/desktops/session started it). Prints one line per behaviour:
//   RESULT <check> PASS|FAIL|SKIP <why>
// and keeps a screenshot of every step in the artifacts folder.
// Usage: tevu-matrix <artifacts folder> <summon key, xdotool spelling>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <regex>
#include <set>
#include <sstream>

#include "tests/desktops/image.hpp"
#include "tests/desktops/seat.hpp"
#include "tests/e2e/desktop.hpp"
#include "tests/e2e/service.hpp"
#include "tests/integration/shell/x_session.hpp"

#ifndef TEVU_MATRIX_HOLDER
#error "the matrix build names the other application's window"
#endif

namespace fs = std::filesystem;
using namespace tevu;
using namespace tevu::matrix;
using namespace std::chrono_literals;
using xtest::mapped;
using xtest::refresh;
using xtest::wait_until;
using xtest::XWindow;

namespace {

// An unset variable reads as an empty string, so callers compare the result directly, and unset
// and empty count as the same.
std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// ---------------------------------------------------------------- results

struct Results {
    // An empty reason is written as "-", so the line keeps its fourth field. The endl flushes, so
    // results already printed survive if a later step ends the program.
    void add(const std::string& check, const std::string& status, const std::string& why) {
        std::string line = "RESULT " + check + " " + status + " " + (why.empty() ? "-" : why);
        std::cout << line << std::endl;
    }
    void pass(const std::string& check, const std::string& why = "") { add(check, "PASS", why); }
    void fail(const std::string& check, const std::string& why) { add(check, "FAIL", why); }
    void skip(const std::string& check, const std::string& why) { add(check, "SKIP", why); }
    // Both texts are built before the call whatever the outcome, so a caller's expression for
    // why_not must also be valid when the check passes.
    void judge(const std::string& check, bool ok, const std::string& why_not, const std::string& why = "") {
        ok ? pass(check, why) : fail(check, why_not);
    }
};

// ---------------------------------------------------------------- the summon key

struct Combo {
    // A set, so the order in which modifiers are written makes no difference: ctrl+shift+x equals
    // shift+ctrl+x.
    std::set<std::string> mods;
    std::string key;
    bool operator==(const Combo&) const = default;
};

std::string lower(std::string s) {
    // tolower is undefined for negative values, which a plain char above 127 can be, hence the
    // cast.
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Folds the spellings used by xdotool, GSettings and sway into one name, so that combos from
// different sources compare equal. A name it does not know comes back in lower case.
std::string modifier(std::string m) {
    m = lower(m);
    if (m == "mod4" || m == "logo" || m == "win" || m == "meta") return "super";
    if (m == "control" || m == "primary" || m == "ctl") return "ctrl";
    if (m == "mod1") return "alt";
    return m;
}

// The last part is the key and the parts before it are modifiers: "Super+shift+space" gives
// {shift, super} and "space". A lone "space" has no modifiers, and an empty string gives an empty
// combo.
Combo combo_of(const std::string& xdotool) {
    Combo c;
    std::stringstream in(xdotool);
    std::vector<std::string> parts;
    for (std::string p; std::getline(in, p, '+');) parts.push_back(p);
    for (size_t i = 0; i + 1 < parts.size(); ++i) c.mods.insert(modifier(parts[i]));
    if (!parts.empty()) c.key = lower(parts.back());
    return c;
}

// "<Shift><Super>space" as GSettings spells accelerators.
std::optional<Combo> combo_of_accel(const std::string& accel) {
    // Zero or more <Modifier> groups and then a bare key name. Quoted settings of another shape do
    // not match and give nothing, so the caller can try each quoted string it finds.
    static const std::regex form(R"(^((?:<[A-Za-z0-9]+>)*)([A-Za-z0-9_]+)$)");
    std::smatch m;
    if (!std::regex_match(accel, m, form)) return std::nullopt;
    Combo c;
    // A named copy, because the regex iterators below point into this string while the loop runs;
    // a temporary would be gone by then.
    std::string mods = m[1];
    static const std::regex one(R"(<([A-Za-z0-9]+)>)");
    for (auto it = std::sregex_iterator(mods.begin(), mods.end(), one); it != std::sregex_iterator(); ++it)
        c.mods.insert(modifier((*it)[1]));
    c.key = lower(m[2]);
    return c;
}

// An Xlib error handler gets no user data, so the refusal is passed back through this global.
// key_taken_by clears it just before its trial grab.
bool x_grab_refused = false;
// Replaces Xlib's default handler, which would end the program on the refused grab that is being
// probed for. Errors other than BadAccess are dropped, and Xlib ignores the return value.
int on_x_error(Display*, XErrorEvent* e) {
    if (e->error_code == BadAccess) x_grab_refused = true;
    return 0;
}

// Who else holds the key in the desktop's default configuration, or nothing.
std::optional<std::string> key_taken_by(const std::string& key) {
    // Three ways to find out: GNOME's settings, sway's configuration file, or a trial grab on an X
    // session. A desktop that fits none of them gives nothing, the same answer as a free key.
    Combo want = combo_of(key);
    std::string desktop = env("MATRIX_DESKTOP");
    if (desktop.starts_with("gnome")) {
        std::string out;
        e2e::run({"gsettings", "list-recursively"}, &out);
        std::stringstream lines(out);
        static const std::regex accel(R"('([^']+)')");
        for (std::string line; std::getline(lines, line);) {
            // Each line reads "schema key value". The space that ends the media-keys prefix limits
            // it to that very schema, while the other prefixes also take in schemas with longer
            // names, such as those below org.gnome.mutter.
            if (!(line.starts_with("org.gnome.desktop.wm.keybindings") ||
                  line.starts_with("org.gnome.shell.keybindings") || line.starts_with("org.gnome.mutter") ||
                  line.starts_with("org.gnome.settings-daemon.plugins.media-keys ")))
                continue;
            // One value can list several accelerators, so each quoted string is tried. On a match
            // the text up to the second space is returned, that is the schema and the key name
            // without the value.
            for (auto it = std::sregex_iterator(line.begin(), line.end(), accel); it != std::sregex_iterator(); ++it)
                if (auto c = combo_of_accel((*it)[1]); c && *c == want)
                    return line.substr(0, line.find(' ', line.find(' ') + 1));
        }
        return std::nullopt;
    }
    if (desktop == "sway") {
        std::string text = xtest::read_file("/etc/sway/config"), mod = "Mod4";
        std::stringstream lines(text);
        static const std::regex set_mod(R"(^\s*set\s+\$mod\s+(\S+))"), bind(R"(^\s*bindsym\s+(\S+)\s+(.*)$)");
        for (std::string line; std::getline(lines, line);) {
            std::smatch m;
            // The file is read top to bottom, so a binding is expanded with the value of $mod set
            // above it, or Mod4 before one is set. With Mod4, "$mod+space" becomes "Mod4+space"
            // and compares as super+space.
            if (std::regex_search(line, m, set_mod)) mod = m[1];
            if (!std::regex_search(line, m, bind)) continue;
            std::string keys = std::regex_replace(std::string(m[1]), std::regex(R"(\$mod)"), mod);
            if (combo_of(keys) == want)
                return "sway's stock configuration: bindsym " + std::string(m[1]) + " " + std::string(m[2]);
        }
        return std::nullopt;
    }
    if (env("MATRIX_INPUT") == "x") {
        // A passive grab of the same keys by another client is refused.
        Display* dpy = XOpenDisplay(nullptr);
        if (!dpy) return std::nullopt;
        auto old = XSetErrorHandler(on_x_error);
        unsigned mods = 0;
        for (auto& m : want.mods)
            mods |= m == "super" ? Mod4Mask : m == "shift" ? ShiftMask : m == "ctrl" ? ControlMask : Mod1Mask;
        KeyCode code = XKeysymToKeycode(dpy, XStringToKeysym(want.key.c_str()));
        // Cleared here so that an error from earlier X traffic in this process cannot pass for a
        // refused grab.
        x_grab_refused = false;
        XGrabKey(dpy, code, mods, DefaultRootWindow(dpy), True, GrabModeAsync, GrabModeAsync);
        XUngrabKey(dpy, code, mods, DefaultRootWindow(dpy));
        // Grab requests are only queued, and a refusal comes back later as an error event. The
        // sync waits for it while on_x_error is still installed; without it the flag would be read
        // too early.
        XSync(dpy, False);
        XSetErrorHandler(old);
        XCloseDisplay(dpy);
        if (x_grab_refused) return std::string("another X client grabs it");
    }
    return std::nullopt;
}

// ---------------------------------------------------------------- the other application

class Holder {
public:
    explicit Holder(const fs::path& out) : out_(out) {
        // The window runs on the backend the session names. For Wayland, DISPLAY is emptied as
        // well, so the child cannot reach the X server.
        std::vector<std::string> extra = {"GDK_BACKEND=" + env("MATRIX_HOLDER"), "NO_AT_BRIDGE=1"};
        if (env("MATRIX_HOLDER") == "wayland") extra.push_back("DISPLAY=");
        child_ = xtest::Child({TEVU_MATRIX_HOLDER}, extra, out.string());
    }
    bool ready() {
        return wait_until([&] { return text().find("ready") != std::string::npos; }, 20s, 50ms);
    }
    bool focused() {
        // The later of the two last events decides: in, out, in means focused; in, out means not.
        // With no focus-in logged yet the answer is no.
        std::string t = text();
        auto in = t.rfind("focus-in"), out = t.rfind("focus-out");
        return in != std::string::npos && (out == std::string::npos || out < in);
    }
    // Whether a key typed now reaches this window.
    bool receives(Seat& seat, char letter) {
        // The length of the log before typing marks where to search, so an earlier press of the
        // same letter does not count. The letter goes to whatever has the keyboard, so a failed
        // check may leave it in another window.
        size_t from = text().size();
        seat.type(std::string(1, letter));
        return wait_until([&] { return text().find(std::string("key ") + letter, from) != std::string::npos; }, 5s,
                          50ms);
    }

private:
    // Reads the log afresh on each call, which is what lets the polling callers see new events.
    std::string text() const { return xtest::read_file(out_.string()); }
    fs::path out_;
    xtest::Child child_;
};

// ---------------------------------------------------------------- the app's windows

// The app's own windows that are on screen (not the icon an XEmbed tray holds).
std::vector<XWindow> app_windows_mapped() {
    std::vector<XWindow> out;
    for (auto& w : xtest::windows())
        if (w.instance == "tevu-desktop" && w.width > 40 && w.height > 40 && mapped(w.id)) out.push_back(w);
    return out;
}

// Writes each window as its name and WxH+X+Y, separated by commas, for the failure texts. An empty
// list gives an empty string.
std::string describe(const std::vector<XWindow>& ws) {
    std::string s;
    for (auto& w : ws)
        s += (s.empty() ? "" : ", ") + (w.named ? "\"" + w.name + "\"" : std::string("an unnamed window")) + " " +
             std::to_string(w.width) + "x" + std::to_string(w.height) + "+" + std::to_string(w.x) + "+" +
             std::to_string(w.y);
    return s;
}

Rect rect_of(const XWindow& w) { return {w.x, w.y, w.width, w.height}; }

int height_of(unsigned long id) {
    // A window that cannot be refreshed counts as height 0, so the callers' "taller than" tests
    // fail for it instead of needing a case of their own.
    auto w = refresh(id);
    return w ? w->height : 0;
}

void settle_height(unsigned long id) {
    // Starting at -1 makes the first reading differ from the last one, so it takes four equal
    // readings in a row, about 100 ms apart, to settle. After 5 s the caller goes on regardless;
    // the result of the wait is not used.
    int last = -1, same = 0;
    wait_until(
        [&] {
            int h = height_of(id);
            same = h == last ? same + 1 : 0;
            last = h;
            return same >= 3;
        },
        5s, 100ms);
}

// The unnamed full-size window of the app: the dim layer behind the palette.
std::optional<XWindow> overlay() {
    // The window may be unmapped when it is returned, so the caller has to check that itself.
    for (auto& w : xtest::windows())
        if (w.instance == "tevu-desktop" && !w.named && w.width > 200 && w.height > 200) return w;
    return std::nullopt;
}

// Settings windows of the desktop that are open in this session (the programs of the
// session carry its marker in their environment): nothing the user did opens one here.
std::vector<std::string> settings_open() {
    // Linux cuts a process's comm to 15 characters, which is why gnome-control-center is listed as
    // "gnome-control-c". The names are compared whole, so a longer spelling would not match.
    static const std::set<std::string> programs = {"systemsettings", "kcmshell5", "gnome-control-c"};
    const std::string marker = "TEVU_SESSION_TMP=" + env("TEVU_SESSION_TMP");
    std::vector<std::string> out;
    for (auto& entry : fs::directory_iterator("/proc")) {
        // Only the numeric entries of /proc are processes.
        std::string pid = entry.path().filename();
        if (pid.empty() || !std::isdigit(static_cast<unsigned char>(pid[0]))) continue;
        std::string comm = xtest::read_file((entry.path() / "comm").string());
        if (!comm.empty() && comm.back() == '\n') comm.pop_back();
        if (!programs.contains(comm)) continue;
        std::string environ = xtest::read_file((entry.path() / "environ").string());
        // The entries of environ are separated by NUL bytes. Turned into lines, and with a newline
        // added in front, they let the marker match as a whole entry, so a session folder ending
        // in 1 is not taken for one ending in 10.
        std::replace(environ.begin(), environ.end(), '\0', '\n');
        if (("\n" + environ).find("\n" + marker + "\n") != std::string::npos) out.push_back(comm);
    }
    return out;
}

// ---------------------------------------------------------------- the scenario

struct Scenario {
    // The first three members are references, so the seat, service and desktop must outlive the
    // scenario; main declares them before it.
    Seat& seat;
    e2e::Service& service;
    e2e::Desktop& desk;
    fs::path dir;
    std::string key;
    Results results;
    int step = 0;

    fs::path shot(const std::string& name) {
        char prefix[8];
        // The running number makes the file names sort in the order of the steps: 00-desktop.png
        // comes first.
        std::snprintf(prefix, sizeof prefix, "%02d-", step++);
        fs::path png = dir / (prefix + name + ".png");
        seat.screenshot(png);
        return png;
    }
};

// The strip of the screen that the panels take: outside the work area, or as the
// session names it when the window manager publishes none.
std::optional<Rect> panel_strip(Seat& seat) {
    Rect m = seat.monitor();
    std::optional<Rect> strip;
    int x, y, w, h;
    // Four numbers "x y w h" in MATRIX_PANEL win over the work area. If fewer parse, the variable
    // is ignored and the work area is asked.
    if (std::sscanf(env("MATRIX_PANEL").c_str(), "%d %d %d %d", &x, &y, &w, &h) == 4) return Rect{x, y, w, h};
    wait_until(
        [&] {
            auto wa = seat.workarea();
            if (!wa) return false;
            // A panel at the top is preferred to one at the bottom, and panels at the sides are
            // not looked for. On a 1920x1080 monitor at 0,0, a work area starting at y 32 gives a
            // strip 32 high at the top; one ending at 1036 gives a strip 44 high from y 1036.
            if (wa->y > m.y)
                strip = Rect{m.x, m.y, m.w, wa->y - m.y};
            else if (wa->bottom() < m.bottom())
                strip = Rect{m.x, wa->bottom(), m.w, m.bottom() - wa->bottom()};
            return strip.has_value();
        },
        20s, 250ms);
    return strip;
}

// The icon: what appeared in the panel since `before` where the panel was empty (not an
// item that moved aside for it), icon-sized, nearest the panel's end where
// notification areas sit; the same in two screenshots running.
std::optional<Rect> find_icon(Scenario& s, const Rect& strip, const Pixels& before, fs::path& found_in) {
    std::optional<Rect> last, icon;
    int n = 0;
    wait_until(
        [&] {
            // The same file is overwritten at each poll and renamed once the icon is confirmed, so
            // the returned path holds the very screenshot in which it was found.
            fs::path png = s.dir / ".icon-probe.png";
            if (!s.seat.screenshot(png)) return false;
            std::optional<Rect> best;
            for (auto& r : changed_regions(before, read_pixels(png, strip)))
                if (r.w >= 6 && r.h >= 6 && r.w <= 64 && r.h <= 64 && plain(before, r) &&
                    (!best || r.right() > best->right()))
                    best = r;
            // A poll that finds nothing clears `last`, so the two matching sightings must be
            // consecutive. An icon that is still shifting gives different boxes and keeps the loop
            // going.
            bool same = best && last && best->text() == last->text();
            last = best;
            if (same) {
                icon = best;
                found_in = s.dir / ("0" + std::to_string(n) + "-icon-found.png");
                fs::rename(png, found_in);
            }
            ++n;
            return same;
        },
        40s, 300ms);
    return icon;
}

// The contrast of the icon against the panel around it: the ring just outside the
// icon's box is the panel.
std::optional<double> icon_contrast(const fs::path& png, const Rect& icon) {
    int left = std::max(0, icon.x - 3), top = std::max(0, icon.y - 3);
    // The icon's box grown by 3 pixels and cut off at the edges of a 1920x1080 screen. Of those 3,
    // the outer 2 form the ring and the innermost is used for neither, which keeps soft icon edges
    // out of the panel's colour.
    Rect box{left, top, std::min(1920, icon.right() + 3) - left, std::min(1080, icon.bottom() + 3) - top};
    Pixels p = read_pixels(png, box);
    if (p.empty()) return std::nullopt;
    std::vector<double> ring;
    for (int y = 0; y < box.h; ++y)
        for (int x = 0; x < box.w; ++x)
            if (x < 2 || y < 2 || x >= box.w - 2 || y >= box.h - 2) ring.push_back(p.luminance(x, y));
    std::sort(ring.begin(), ring.end());
    // The median, so a few stray pixels in the ring do not shift the panel's colour. A 22x22 icon
    // away from the edges has a 28x28 box and a ring of 784 - 576 = 208 pixels.
    double panel = ring[ring.size() / 2];
    std::vector<double> ratios;
    for (int y = 3; y < box.h - 3; ++y)
        for (int x = 3; x < box.w - 3; ++x) {
            // The WCAG contrast formula, lighter over darker, so it is at least 1 for light and
            // dark icons alike: luminance 1.0 on a panel of 0.05 gives 1.05 / 0.10 = 10.5.
            double l = p.luminance(x, y), r = (std::max(l, panel) + 0.05) / (std::min(l, panel) + 0.05);
            // Pixels this close to the panel are background showing through the icon's box;
            // counting them would pull the percentile down.
            if (r > 1.05) ratios.push_back(r);
        }
    // Nothing stands out from the panel, which is the lowest possible ratio and fails the 3:1
    // check.
    if (ratios.empty()) return 1.0;
    std::sort(ratios.begin(), ratios.end());
    // The 90th percentile: of 200 ratios it takes index 180, leaving 19 above it. The rounded-down
    // index stays below the size even for a single ratio.
    return ratios[ratios.size() * 9 / 10];
}

// The words on the screen in a region, with their boxes in screen coordinates.
struct Word {
    std::string text;
    Rect box;
};
std::vector<Word> read_words(const fs::path& png, const Rect& area, const fs::path& work) {
    // Text is enlarged before it is read, and the boxes found are divided by the same factor to
    // get back to screen pixels.
    constexpr int kScale = 3;
    fs::path big = work / ".ocr.png";
    std::string mean;
    e2e::run({"convert", png.string(), "-crop", area.text(), "+repage", "-colorspace", "gray", "-format", "%[fx:mean]",
              "info:"},
             &mean);
    // The mean brightness runs from 0 to 1. A mostly dark region is inverted below, so the reader
    // gets dark words on a light ground from dark themes too.
    bool dark = std::atof(mean.c_str()) < 0.5;
    std::vector<std::string> argv = {"convert",   png.string(), "-crop",
                                     area.text(), "+repage",    "-colorspace",
                                     "gray",      "-resize",    std::to_string(kScale * 100) + "%"};
    // ImageMagick applies its operations in the order given and takes the last argument as the
    // output, so this has to come before the file name.
    if (dark) argv.push_back("-negate");
    argv.push_back(big.string());
    e2e::run(argv);
    std::string tsv;
    e2e::run({"tesseract", big.string(), "-", "--psm", "11", "tsv"}, &tsv);
    std::vector<Word> words;
    std::stringstream lines(tsv);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> f;
        std::stringstream cells(line);
        for (std::string c; std::getline(cells, c, '\t');) f.push_back(c);
        // Level 5 rows are single words; columns 6 to 9 hold left, top, width and height, and
        // column 11 the text. The header row has "level" in the first column and is dropped here
        // with the rows for pages, blocks and lines.
        if (f.size() < 12 || f[0] != "5" || f[11].empty()) continue;
        // The boxes are relative to the enlarged crop: a left of 90 in an area that starts at x
        // 1700 is screen x 1730.
        Rect b{area.x + std::atoi(f[6].c_str()) / kScale, area.y + std::atoi(f[7].c_str()) / kScale,
               std::atoi(f[8].c_str()) / kScale, std::atoi(f[9].c_str()) / kScale};
        words.push_back({f[11], b});
    }
    return words;
}

// Being on screen is not enough: the palette must also be the active window, since the steps that
// follow type into it.
bool palette_shown(unsigned long palette) { return mapped(palette) && xtest::active_window() == palette; }

// The order matters: the baseline screenshot comes before the app starts, signing in before
// filing, and Quit last because it ends the app. A failed check is recorded and the run goes on;
// an exception is thrown where the later steps could show nothing, and main reports it.
void run_scenario(Scenario& s) {
    auto& seat = s.seat;
    auto& r = s.results;
    bool composited = env("MATRIX_COMPOSITED") == "1";

    // Another application holds the keyboard before the app starts.
    Holder holder(s.dir / "holder.txt");
    if (!holder.ready()) throw std::runtime_error("the other application's window never came up");
    seat.park();
    if (!wait_until([&] { return holder.focused(); }, 5s, 100ms)) {
        // GNOME Shell starts in its overview: a person leaves it, or clicks the window
        // (new windows come in the middle of the screen).
        seat.key("Escape");
        if (!wait_until([&] { return holder.focused(); }, 5s, 100ms)) seat.click(960, 540, 1);
        wait_until([&] { return holder.focused(); }, 5s, 100ms);
    }
    // The log's focus events are not taken as proof; a typed letter has to arrive. The later
    // keyboard checks rest on this window having had the keyboard at the start.
    if (!holder.receives(seat, 'h')) {
        s.shot("holder-without-keyboard");
        throw std::runtime_error("the other application's window never had the keyboard");
    }

    // Asked before the app starts, so that a grab of the key by the app itself could not be
    // counted as someone else's.
    if (auto taken = key_taken_by(s.key))
        r.fail("key-free", s.key + " is bound by the desktop: " + *taken);
    else
        r.pass("key-free", s.key + " is bound by nothing of the desktop");

    auto strip = panel_strip(seat);
    if (!strip) throw std::runtime_error("no panel found: the work area covers the whole screen");
    // Taken before the app starts, because find_icon looks for what has changed in the panel since
    // this picture.
    fs::path desktop_png = s.shot("desktop");
    Pixels before = read_pixels(desktop_png, *strip);

    // The app starts as a user's autostart would.
    s.desk.start_app({"GDK_BACKEND=x11"});
    // The app was started on the X11 backend, so its windows can be followed by X window id below,
    // in a Wayland session too.
    auto w = s.desk.resident();
    if (!w) throw std::runtime_error("the app's windows never appeared");

    fs::path icon_png;
    auto icon = find_icon(s, *strip, before, icon_png);
    r.judge("panel-icon", icon.has_value(), "no icon appeared in the panel " + strip->text(),
            icon ? "at " + icon->text() : "");
    if (icon) {
        auto c = icon_contrast(icon_png, *icon);
        char text[64];
        // An icon that could not be measured is printed as 0.00:1 and fails.
        std::snprintf(text, sizeof text, "%.2f:1 against the panel", c.value_or(0));
        r.judge("icon-contrast", c && *c >= 3.0, std::string(text) + " (3:1 needed)", text);
    } else {
        r.fail("icon-contrast", "no icon to measure");
    }
    seat.park();
    bool idle = wait_until([] { return app_windows_mapped().empty(); }, 5s, 100ms);
    r.judge("idle-unmapped", idle, "mapped after start: " + describe(app_windows_mapped()));
    if (!holder.focused()) s.shot("start-took-keyboard");

    // Summon with the key.
    bool via_key = false;
    // Up to three presses with 6 s of waiting after each; the loop stops once the palette is up,
    // so the key is not pressed again while it shows.
    for (int attempt = 0; attempt < 3 && !via_key; ++attempt) {
        seat.key(s.key);
        via_key = wait_until([&] { return palette_shown(w->palette.id); }, 6s, 50ms);
    }
    std::string how = env("MATRIX_SUMMON") == "binding" ? "the desktop's shortcut on " + s.key : s.key;
    r.judge("summon-key", via_key, how + " did not bring up the palette with the keyboard",
            how + " brought up the palette");
    if (!via_key) {
        // As a user's own shortcut for the action would, so the rest can be seen; a key
        // press the desktop took may have opened its own overview, which Escape leaves.
        if (!holder.focused()) seat.key("Escape");
        e2e::run({"gapplication", "action", "com.tevu.desktop", "summon"});
        if (!wait_until([&] { return palette_shown(w->palette.id); }, 10s, 50ms)) {
            s.shot("no-palette");
            throw std::runtime_error("the summon action did not bring up the palette with the keyboard either");
        }
    }
    s.shot("summoned");
    if (composited) {
        auto o = overlay();
        Rect m = seat.monitor();
        r.judge("overlay-covers-monitor", o && mapped(o->id) && rect_of(*o).text() == m.text(),
                o ? "the dim layer is " + rect_of(*o).text() + (mapped(o->id) ? "" : " and unmapped") +
                        ", the monitor " + m.text()
                  : "no dim layer");
        // GTK publishes the width of its shadow on the four sides in this property. When it is
        // absent, the output does not parse as four numbers and the check fails; a zero on one
        // side fails it too.
        std::string extents = xtest::run("xprop -id " + xtest::hex(w->palette.id) + " -notype _GTK_FRAME_EXTENTS");
        int a = 0, b = 0, c = 0, d = 0;
        bool margin = std::sscanf(extents.c_str(), "_GTK_FRAME_EXTENTS = %d, %d, %d, %d", &a, &b, &c, &d) == 4 &&
                      a > 0 && b > 0 && c > 0 && d > 0;
        r.judge("shadow", margin, "the palette declares no shadow margin (_GTK_FRAME_EXTENTS)");
    } else {
        r.skip("overlay-covers-monitor", "no compositor: the palette is shown without the dim layer");
        r.skip("shadow", "no compositor");
    }

    // Sign in, then type and file.
    bool form = wait_until([&] { return height_of(w->palette.id) > 150; }, 15s, 100ms);
    if (!form) throw std::runtime_error("the palette showed no sign-in form");
    seat.type(e2e::kEmail);
    seat.key("Tab");
    seat.type(e2e::kPassword);
    seat.key("Return");
    // Needs both sides to agree: first the service has granted one password sign-in, then the
    // palette has shrunk from the form. The height is not looked at until the grant is seen.
    bool signed_in = s.service.backend.wait_until([&] { return s.service.backend.grants("password") == 1; }, 15s) &&
                     wait_until(
                         [&] {
                             int h = height_of(w->palette.id);
                             return h > 40 && h <= 150 && h != 132;
                         },
                         15s, 100ms);
    settle_height(w->palette.id);
    s.shot("signed-in");
    bool filed = false;
    if (signed_in) {
        seat.type("buy oat milk");
        seat.key("Return");
        filed = s.service.backend.wait_until(
            [&] {
                // The body must be an object before a member is looked up, and the transcript must
                // match exactly, so a lost or doubled key press fails the check.
                for (auto& b : s.service.bodies("POST", "/api/capture"))
                    if (b.is_object() && b.value("transcript", "") == "buy oat milk") return true;
                return false;
            },
            20s);
    }
    r.judge("type-and-file", filed,
            signed_in ? "the typed words never reached the service" : "signing in from the palette did not work");

    if (filed && wait_until([&] { return mapped(w->toast.id); }, 10s, 50ms)) {
        s.shot("toast");
        // The toast is checked once more before typing, as it may have gone while the screenshot
        // was taken.
        r.judge("toast-leaves-keyboard", mapped(w->toast.id) && holder.receives(seat, 'j'),
                "while the receipt shows, typing does not reach the window the user was in");
    } else {
        r.fail("toast-leaves-keyboard", "no receipt toast after filing");
    }

    // Summoned again and dismissed: the keyboard goes back.
    seat.key(s.key);
    // If the key does not work, the action summons the palette, so the Escape check below does not
    // depend on the key. No result is added here: summon-key was judged above.
    if (!wait_until([&] { return palette_shown(w->palette.id); }, 6s, 50ms)) {
        e2e::run({"gapplication", "action", "com.tevu.desktop", "summon"});
        wait_until([&] { return palette_shown(w->palette.id); }, 10s, 50ms);
    }
    seat.key("Escape");
    bool gone = wait_until([&] { return !mapped(w->palette.id); }, 10s, 50ms);
    s.shot("dismissed");
    // The letter is typed only once the palette is gone; otherwise it would land in the palette.
    r.judge("escape-returns-keyboard", gone && holder.receives(seat, 'k'),
            gone ? "after Escape typing does not reach the window the user was in" : "Escape left the palette up");

    // The receipt toast may still be up from filing, and it would count as a mapped window in the
    // next check.
    wait_until([&] { return !mapped(w->toast.id); }, 15s, 100ms);
    bool none = wait_until([] { return app_windows_mapped().empty(); }, 5s, 100ms);
    r.judge("unmapped-between-summons", none, "mapped between summons: " + describe(app_windows_mapped()));
    // A desktop portal asked to bind the key may answer with its settings, at every start.
    auto settings = settings_open();
    std::string names;
    for (auto& p : settings) names += (names.empty() ? "" : ", ") + p;
    r.judge("opens-nothing", settings.empty(), "a settings window opened by itself: " + names);

    // The checks that need an icon are failed by name, so each still has its line in the results.
    if (!icon) {
        for (auto c : {"dropdown-opens", "dropdown-placement", "dropdown-again", "menu", "quit"})
            r.fail(c, "no icon to click");
        return;
    }
    int cx = icon->x + icon->w / 2, cy = icon->y + icon->h / 2;
    seat.click(cx, cy, 1);
    bool opened = wait_until([&] { return mapped(w->dropdown.id); }, 10s, 50ms);
    r.judge("dropdown-opens", opened, "a left click on the icon showed no dropdown");
    if (opened) {
        // The box is measured below, so the dropdown has to stop changing height first.
        settle_height(w->dropdown.id);
        s.shot("dropdown");
        auto d = refresh(w->dropdown.id);
        auto wa = seat.workarea().value_or(seat.monitor());
        bool inside = d && wa.contains(rect_of(*d));
        // The -1 for a window that cannot be read would pass the distance limit, but `inside` is
        // false in that case and fails the check.
        int gap = d ? distance(rect_of(*d), *icon) : -1;
        r.judge("dropdown-placement", inside && gap <= 48,
                "the dropdown " + (d ? rect_of(*d).text() : std::string("?")) +
                    (inside ? "" : " is not inside the work area " + wa.text()) +
                    (gap > 48 ? " is " + std::to_string(gap) + " px from the icon " + icon->text() : ""));
        seat.key("Escape");
        // If Escape leaves the dropdown up, a click on the icon is tried to close it. The next
        // check has to start from a closed dropdown to show that a click opens it.
        if (!wait_until([&] { return !mapped(w->dropdown.id); }, 5s, 50ms)) seat.click(cx, cy, 1);
        wait_until([&] { return !mapped(w->dropdown.id); }, 5s, 50ms);
    } else {
        s.shot("no-dropdown");
        r.fail("dropdown-placement", "no dropdown");
    }
    seat.park();
    seat.click(cx, cy, 1);
    bool again = wait_until([&] { return mapped(w->dropdown.id); }, 10s, 50ms);
    r.judge("dropdown-again", again, "a second left click on the icon showed no dropdown");
    if (again) {
        seat.key("Escape");
        if (!wait_until([&] { return !mapped(w->dropdown.id); }, 5s, 50ms)) seat.click(cx, cy, 1);
        wait_until([&] { return !mapped(w->dropdown.id); }, 5s, 50ms);
    }

    // The menu: read from the screen, as its user reads it.
    seat.park();
    fs::path plain = s.shot("before-menu");
    Rect m = seat.monitor();
    // The whole monitor is the reference here, not just the panel strip, because the menu opens
    // outside the panel.
    Pixels all_before = read_pixels(plain, m);
    seat.click(cx, cy, 3);
    std::optional<Rect> menu;
    fs::path menu_png = s.dir / "menu.png";
    wait_until(
        [&] {
            if (!seat.screenshot(menu_png)) return false;
            // The spread of 6 joins the menu's separate pieces into one region. Of the regions at
            // least 60x40 and less than 200 px from the icon, the largest by area is the menu, so
            // small changes such as a clock are passed over.
            for (auto& c : changed_regions(all_before, read_pixels(menu_png, m), 6))
                if (c.w >= 60 && c.h >= 40 && distance(c, *icon) < 200 && (!menu || c.w * c.h > menu->w * menu->h))
                    menu = c;
            return menu.has_value();
        },
        8s, 300ms);
    // Where the words were read (a plain box and a flag: GCC cannot follow an optional here).
    Rect quit_box;
    bool quit = false, sign_out = false;
    if (menu) {
        // A moment for the menu to finish drawing: its words are read once they stay the same.
        std::string last;
        wait_until(
            [&] {
                seat.screenshot(menu_png);
                auto words = read_words(menu_png, *menu, s.dir);
                std::string all;
                // Reset at each reading, so the flags describe the latest screenshot and not a
                // word seen once. quit_box means something only while `quit` is true.
                quit = sign_out = false;
                for (size_t i = 0; i < words.size(); ++i) {
                    all += words[i].text + " ";
                    if (words[i].text == "Quit") quit = true, quit_box = words[i].box;
                    // The reader returns single words, so "Sign out" is looked for as two
                    // neighbours in the list.
                    if (words[i].text == "Sign" && i + 1 < words.size() && words[i + 1].text == "out") sign_out = true;
                }
                // Done when two readings in a row give the same text and both entries are in it.
                // After 6 s the flags of the last reading stand.
                bool same = all == last;
                last = all;
                return same && quit && sign_out;
            },
            6s, 300ms);
        r.judge("menu", quit && sign_out,
                "the menu at " + menu->text() + " shows no " +
                    (sign_out ? std::string("Quit")
                     : quit   ? std::string("Sign out")
                              : std::string("Sign out or Quit")) +
                    ": \"" + last.substr(0, 120) + "\"");
    } else {
        r.fail("menu", "a right click on the icon showed no menu");
    }
    if (quit) {
        // Clicks the middle of the word as read from the screen. The app must then end by itself
        // within 15 s with status 0; no status means it was still running.
        seat.click(quit_box.x + quit_box.w / 2, quit_box.y + quit_box.h / 2, 1);
        auto status = s.desk.app().wait_exit(15s);
        r.judge("quit", status.has_value() && *status == 0,
                status ? "Quit ended the app with status " + std::to_string(*status) : "Quit did not end the app");
    } else {
        seat.key("Escape");
        r.fail("quit", "no Quit to choose");
    }
}

}  // namespace

// Returns 2 for wrong arguments, 1 when an exception cut the scenario short, and 0 when it ran to
// its end, even with FAIL lines: the verdict is in the RESULT lines, not in the exit status.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: tevu-matrix <artifacts folder> <summon key>\n";
        return 2;
    }
    fs::path dir = argv[1];
    fs::create_directories(dir);
    auto seat = Seat::for_session();
    try {
        // Declared before the desktop, so the service is still there while the desktop is torn
        // down.
        e2e::Service service;
        e2e::Desktop desk(e2e::Artifacts{dir});
        Scenario s{*seat, service, desk, dir, argv[2], {}};
        run_scenario(s);
    } catch (const std::exception& e) {
        std::cout << "RESULT scenario FAIL " << e.what() << std::endl;
        return 1;
    }
    return 0;
}
