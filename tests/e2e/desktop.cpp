/*
 * Starts programs on an X display and acts on them as a user would, for the end-to-end scenarios.
 * A Desktop keeps the processes it starts in children_, finds their windows by polling the window
 * list against a deadline, and sends input through xdotool. Screenshots go into the artifacts
 * folder, where ImageMagick measures their colours. A wait that runs out comes back as false, 0 or
 * an empty optional, so callers have to check the result. One of the start_app methods must run
 * before app() is used.
 */
#include "tests/e2e/desktop.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "tests/fakes/release_keys.hpp"

#ifndef TEVU_E2E_BUILD_DIR
#error "the e2e build names the folder of the programs under test"
#endif

namespace fs = std::filesystem;

namespace tevu::e2e {

using namespace xtest;

int run(const std::vector<std::string>& argv, std::string* out) { return fakes::run_program(argv, out); }

int run_with_input(const std::vector<std::string>& argv, const std::string& input, std::string* out) {
    // The input goes through a file: a pipe could fill up before the child reads it.
    static int serial = 0;
    // The process id and the counter keep the file names of different processes and successive
    // calls apart.
    fs::path in =
        fs::temp_directory_path() / ("tevu-e2e-input-" + std::to_string(::getpid()) + "-" + std::to_string(++serial));
    fakes::write_file(in, input);
    // sh takes the first word after the script as $0 and the rest as "$@", so the file's path and
    // the command need no quoting. exec puts the program in the shell's place, which makes the
    // exit status its own.
    std::vector<std::string> shell = {"sh", "-c", "exec \"$@\" < \"$0\"", in.string()};
    shell.insert(shell.end(), argv.begin(), argv.end());
    int rc = fakes::run_program(shell, out);
    fs::remove(in);
    return rc;
}

Desktop::Desktop(Artifacts artifacts) : artifacts_(std::move(artifacts)) {
    // The output files of the children and the screenshots are written into this folder, so it has
    // to exist first.
    fs::create_directories(artifacts_.dir);
    // The pointer rests away from where the windows come.
    run({"xdotool", "mousemove", "20", "1000"});
}

bool Desktop::start_tray() {
    children_.push_back(std::make_unique<Child>(
        std::vector<std::string>{"/usr/bin/trayer", "--edge", "top", "--align", "right", "--widthtype", "request",
                                 "--height", "28", "--SetDockType", "true", "--transparent", "false", "--tint",
                                 "0xd8d2c8", "--distance", "0"},
        std::vector<std::string>{}, artifacts_.file("trayer.txt").string()));
    // Waits for the tray's window to appear, so that an application started afterwards finds a
    // tray for its icon.
    return wait_until(
        [] {
            return xtest::run("xwininfo -root -tree").find("\"panel\": (\"panel\" \"trayer\")") != std::string::npos;
        },
        20s);
}

// Three waits in turn, up to ten seconds each: the program reports ready, its window exists, and
// that window is active. A miss at any of them gives 0.
unsigned long Desktop::start_other_window() {
    std::string out = artifacts_.file("other-window.txt").string();
    children_.push_back(
        std::make_unique<Child>(std::vector<std::string>{TEVU_E2E_OTHER_WINDOW}, std::vector<std::string>{}, out));
    if (!wait_until([&] { return read_file(out).find("ready") != std::string::npos; }, 10s)) return 0;
    std::optional<XWindow> w;
    if (!wait_until([&] { return (w = window_named("focus holder")).has_value(); }, 10s)) return 0;
    if (!wait_until([&] { return active_window() == w->id; }, 10s)) return 0;
    return w->id;
}

// HOME must be set, since a path cannot be built from a null pointer; data_folder needs it too.
fs::path Desktop::install_folder() const { return fs::path(std::getenv("HOME")) / "apps" / "tevu"; }

fs::path Desktop::data_folder() const {
    return fs::path(std::getenv("HOME")) / ".local" / "share" / "com.tevu.desktop";
}

Child& Desktop::start_app(std::vector<std::string> env) {
    fs::path folder = install_folder();
    // Only tevu-desktop is looked for, and both programs are copied when it is absent. Later
    // starts run the copy that is already there.
    if (!fs::exists(folder / "tevu-desktop")) {
        fs::create_directories(folder);
        for (const char* program : {"tevu-desktop", "tevu-calendar"})
            fs::copy_file(fs::path(TEVU_E2E_BUILD_DIR) / program, folder / program,
                          fs::copy_options::overwrite_existing);
    }
    return start_app_at(folder / "tevu-desktop", std::move(env));
}

Child& Desktop::start_app_at(const fs::path& program, std::vector<std::string> env) {
    env.push_back("NO_AT_BRIDGE=1");
    children_.push_back(
        std::make_unique<Child>(std::vector<std::string>{program.string()}, env, artifacts_.file("app.txt").string()));
    // A plain pointer to a child that children_ owns. It stays valid when the vector grows,
    // because the vector moves the unique_ptr and not the Child.
    app_ = children_.back().get();
    return *app_;
}

std::string Desktop::app_output() const { return read_file(artifacts_.file("app.txt").string()); }

std::optional<Desktop::Resident> Desktop::resident() {
    std::optional<Resident> found;
    // The wait's own result is not needed: found is filled only in a pass that sees all three
    // windows, and stays empty when time runs out.
    wait_until(
        [&] {
            auto p = window_named("quorvel"), t = window_named("quorvel receipt"), d = window_named("quorvel agenda");
            if (!p || !t || !d) return false;
            found = Resident{*p, *t, *d};
            return true;
        },
        30s);
    return found;
}

bool Desktop::summon(unsigned long palette) {
    // Being mapped is not enough, the palette must also be the active window. Three presses with
    // eight seconds each make about 24 seconds before this gives up.
    for (int attempt = 0; attempt < 3; ++attempt) {
        key(kSummonKey);
        if (wait_until([&] { return mapped(palette) && active_window() == palette; }, 8s)) return true;
    }
    return false;
}

namespace {

// GtkStatusIcon names its plug after the icon's name.
std::optional<XWindow> icon_in_tray() {
    // The tray is 28 pixels high at the top edge, so the limit on y keeps the search there, and
    // the width leaves out tiny windows.
    for (auto& w : windows())
        if (w.instance == "tevu" && w.width > 8 && w.y < 40 && mapped(w.id)) return w;
    return std::nullopt;
}

}  // namespace

std::optional<XWindow> Desktop::tray_icon() {
    std::optional<XWindow> icon;
    wait_until([&] { return (icon = icon_in_tray()).has_value(); }, 20s);
    return icon;
}

// Looks once without waiting, so it can also tell quickly that the icon is gone.
bool Desktop::tray_icon_present() { return icon_in_tray().has_value(); }

void Desktop::click_tray(int button) {
    // Clicks the icon's centre; when no icon shows up in time, nothing is clicked.
    if (auto icon = tray_icon()) click(icon->x + icon->width / 2, icon->y + icon->height / 2, button);
}

std::optional<XWindow> Desktop::tray_menu(std::chrono::milliseconds deadline) {
    std::optional<XWindow> menu;
    wait_until(
        [&] {
            // Name and instance alone are not trusted to single out the menu, so its size must
            // also lie in a range: over 60 pixels each way and under 600 wide.
            for (auto& w : windows())
                if (w.name == "tevu-desktop" && w.instance == "tevu-desktop" && w.width > 60 && w.height > 60 &&
                    w.width < 600 && mapped(w.id)) {
                    menu = w;
                    return true;
                }
            return false;
        },
        deadline);
    return menu;
}

void Desktop::key(const std::string& keys) { run({"xdotool", "key", "--clearmodifiers", keys}); }

void Desktop::type(const std::string& text) { run({"xdotool", "type", "--delay", "12", "--", text}); }

void Desktop::click(int x, int y, int button) {
    run({"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y)});
    run({"xdotool", "click", std::to_string(button)});
}

fs::path Desktop::screenshot(const std::string& name, const std::optional<XWindow>& window) {
    fs::path png = artifacts_.file(name + ".png");
    std::vector<std::string> argv = {"import", "-silent", "-window", "root"};
    if (window) {
        // The window may have moved since the caller looked it up; the old geometry serves when it
        // can no longer be read. The crop is taken from the root, so whatever covers the window is
        // in the picture too.
        auto w = refresh(window->id).value_or(*window);
        argv.insert(argv.end(), {"-crop",
                                 std::to_string(w.width) + "x" + std::to_string(w.height) + "+" + std::to_string(w.x) +
                                     "+" + std::to_string(w.y),
                                 "+repage"});
    }
    argv.push_back(png.string());
    run(argv);
    return png;
}

double Desktop::colour_share(const fs::path& png, const std::string& hex) const {
    std::string out;
    // Matching pixels are marked, the others turn black, and the marks turn white, so the mean
    // brightness is the share: 25 matches among 100 pixels give 0.25.
    run({"convert", png.string(), "-fuzz",       "10%",     "-fill",   "#00ff01",    "-opaque",
         hex,       "-fill",      "black",       "+opaque", "#00ff01", "-fill",      "white",
         "-opaque", "#00ff01",    "-colorspace", "gray",    "-format", "%[fx:mean]", "info:"},
        &out);
    // stod throws when convert printed no number, and that counts as no match.
    try {
        return std::stod(out);
    } catch (...) {
        return 0;
    }
}

bool Desktop::painted(unsigned long id) {
    auto w = refresh(id);
    if (!w || !mapped(id)) return false;
    fs::path png = screenshot(".probe", w);
    std::string out;
    run({"convert", png.string(), "-colorspace", "gray", "-format", "%[fx:mean]", "info:"}, &out);
    fs::remove(png);
    try {
        // The mean runs from 0 for black to 1 for white, so a window that is half white and half
        // black passes with 0.5.
        return std::stod(out) > 0.35;
    } catch (...) {
        return false;
    }
}

std::optional<std::pair<int, int>> Desktop::find_colour(const XWindow& window, const std::string& hex) {
    // The leading '#' is cut from the file name, so hex must not be empty.
    fs::path png = screenshot(".find-" + hex.substr(1), window);
    // Marks the matching pixels with a colour no page uses, everything else black,
    // then reads the bounding box of the marks.
    std::string out;
    run({"convert", png.string(), "-fuzz", "3%", "-fill", "#00ff01", "-opaque", hex, "-fill", "black", "+opaque",
         "#00ff01", "-format", "%@", "info:"},
        &out);
    fs::remove(png);
    int w = 0, h = 0, x = 0, y = 0;
    // A box as wide as the window counts as nothing found, so a colour that spans the full width
    // is not located.
    if (std::sscanf(out.c_str(), "%dx%d+%d+%d", &w, &h, &x, &y) != 4 || w <= 0 || h <= 0 || w >= window.width)
        return std::nullopt;
    // The box is relative to the window, so its current position is added: a 20x10 box at +30+40
    // in a window at (100, 50) gives (140, 95).
    auto now = refresh(window.id).value_or(window);
    return std::make_pair(now.x + x + w / 2, now.y + y + h / 2);
}

}  // namespace tevu::e2e
