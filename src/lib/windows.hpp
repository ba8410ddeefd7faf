#pragma once
// The four resident windows, created once, hidden, by the setup hook, and the two
// small platform tasks around them: handing focus back and keeping a window over
// full-screen applications on every workspace.
#include <array>
#include <string_view>

#include "shell/shell.hpp"

namespace tevu::app {

inline constexpr std::string_view kPalette = "palette";
inline constexpr std::string_view kToast = "toast";
inline constexpr std::string_view kDropdown = "dropdown";
inline constexpr std::string_view kOverlay = "overlay";

inline constexpr double kPaletteRadius = 18;
inline constexpr double kCardRadius = 14;

// A window of ours with the shell's defaults: fixed size, transparent, undecorated,
// above everything, on every workspace, out of the taskbar, refusing to close.
shell::WindowSpec page_window(std::string_view label, std::string url, std::string title, double w, double h);

// The four windows, in the order of creation.
std::array<shell::WindowSpec, 4> resident_window_specs();

// Creates palette, toast, dropdown and overlay; the first failure is returned at once
// and the windows after it are not created.
Status build_windows(shell::Shell& app);

// Gives the keyboard back to the application that had it (a main-thread task).
void deactivate_app(shell::Shell& app);

// Keeps the window on every workspace, above full-screen windows (a main-thread task).
void allow_over_fullscreen(shell::Shell& app, std::string_view label);

}  // namespace tevu::app
