#pragma once
// The desktop as a person meets it: the application started from its own install
// folder, its windows found on the X display, the keyboard and the mouse through
// xdotool, the tray through trayer, and screenshots of what is on screen.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/integration/shell/x_session.hpp"

namespace tevu::e2e {

using xtest::Child;
using xtest::XWindow;
using namespace std::chrono_literals;

// Where a scenario keeps what it saw (screenshots, the application's output).
struct Artifacts {
    std::filesystem::path dir;
    std::filesystem::path file(const std::string& name) const { return dir / name; }
};

// Runs a program with fixed arguments (no shell); its exit status, -1 when it could not start.
int run(const std::vector<std::string>& argv, std::string* out = nullptr);
// The same with `input` on its standard input.
int run_with_input(const std::vector<std::string>& argv, const std::string& input, std::string* out = nullptr);

class Desktop {
public:
    explicit Desktop(Artifacts artifacts);

    // A system tray (XEmbed) along the top edge of the screen.
    bool start_tray();
    // Another application's window holding the keyboard; its window id.
    unsigned long start_other_window();

    // Copies the built programs into ~/apps/tevu once and starts tevu-desktop from there.
    Child& start_app(std::vector<std::string> env = {});
    // Starts the app through the given program (an installed launcher).
    Child& start_app_at(const std::filesystem::path& program, std::vector<std::string> env = {});
    // The instance started last.
    Child& app() { return *app_; }
    std::filesystem::path install_folder() const;
    std::filesystem::path data_folder() const;  // the application support folder
    std::string app_output() const;

    // The four resident windows once they all exist.
    struct Resident {
        XWindow palette, toast, dropdown;
    };
    std::optional<Resident> resident();

    // Presses Ctrl+Alt+Space until the palette maps: the first press can come
    // before the grab is in place.
    bool summon(unsigned long palette);

    // The status icon's window inside the tray, once it is there.
    std::optional<XWindow> tray_icon();
    bool tray_icon_present();
    void click_tray(int button);
    // The popup menu the icon opened, once mapped.
    std::optional<XWindow> tray_menu(std::chrono::milliseconds deadline = 10s);

    void key(const std::string& keys);
    void type(const std::string& text);
    void click(int x, int y, int button = 1);

    // The screen, or a window's rectangle of it, as a PNG in the artifacts.
    std::filesystem::path screenshot(const std::string& name, const std::optional<XWindow>& window = std::nullopt);
    // The share of pixels close to the colour (#rrggbb).
    double colour_share(const std::filesystem::path& png, const std::string& hex) const;
    // Whether the window shows a page: an unpainted window is black, the cards are light.
    bool painted(unsigned long id);
    // The centre of the pixels of that colour in the screenshot of a window, in screen coordinates.
    std::optional<std::pair<int, int>> find_colour(const XWindow& window, const std::string& hex);

private:
    Artifacts artifacts_;
    std::vector<std::unique_ptr<Child>> children_;
    Child* app_ = nullptr;
};

}  // namespace tevu::e2e
