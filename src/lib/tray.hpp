#pragma once
// The status icon and its menu: a left-button release toggles the agenda dropdown
// under the icon, the right button opens the menu (open the web application, capture,
// sign out, quit).
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/shell.hpp"

namespace tevu::app {

inline constexpr std::string_view kTrayId = "tevu";
inline constexpr std::string_view kTraySymbolicName = "tevu-symbolic";
inline constexpr std::string_view kTrayOutlinedName = "tevu-tray";

// What the menu needs of the modules beyond the shell.
struct TrayActions {
    // Opens or re-shows the web-application window.
    std::function<void(shell::Shell&)> open;
    // Ends the session and tells the pages; runs on a worker and never fails.
    std::function<void(shell::Shell&)> sign_out;
};

// The embedded 44 x 44 RGBA PNG: black with alpha, three bars and a dot.
std::span<const uint8_t> tray_icon_png();

// "Open <brand>", "Capture   " and the summon key, a separator, "Sign out", "Quit <brand>".
std::vector<shell::StatusIconMenuItem> tray_menu();

// By item identifier; an unknown one does nothing. Sign-out is started as a detached
// task and not awaited.
void on_tray_menu(shell::Shell& app, std::string_view item, const TrayActions& actions);

// Only the release of the left button toggles the dropdown.
void on_tray_icon(shell::Shell& app, const shell::StatusIconEvent& event);

// Creates the icon once; the error is the shell's (image, menu or icon).
Status build_tray(shell::Shell& app, TrayActions actions);

}  // namespace tevu::app
