#pragma once
// Summoning and dismissing the palette with its overlay, and placing the dropdown
// under the status icon. Free functions over the application handle; each looks its
// windows up by label on every call and skips one that does not exist. Window and
// event errors are dropped: a failed step never keeps the next one from running.
#include <cstdint>
#include <optional>
#include <span>
#include <variant>

#include "shell/shell.hpp"

namespace tevu::app {

inline constexpr double kPaletteTop = 0.2;
inline constexpr double kDropdownWidth = 320;
inline constexpr double kDropdownGap = 6;
inline constexpr double kDropdownRightMargin = 8;
inline constexpr double kFallbackScale = 2.0;

// The status icon's rectangle as the tray reports it with a click; position and
// size are each physical or logical.
using IconRect = shell::StatusIconRect;

// Nearest integer, halves away from zero, saturated to 32 bits; NaN gives 0.
int32_t round_position(double v);

// The first monitor whose half-open rectangle holds the point.
const shell::Monitor* monitor_containing(std::span<const shell::Monitor> monitors, double x, double y);

// Where summoning puts the palette on a monitor: centred by PALETTE_W, a fifth down.
shell::PhysicalPosition palette_position(const shell::Monitor& monitor);

// The edge of the monitor whose panel holds the icon.
enum class PanelEdge { Top, Bottom, Left, Right };

// The icon lies beyond the work area on its panel's side; where the desktop names no
// work area, or the icon lies within it, the top or bottom, whichever half it is in.
PanelEdge panel_edge(const IconRect& icon, const shell::Monitor& monitor);

struct DropdownPlace {
    shell::PhysicalPosition position;  // the corner the gravity names
    shell::Gravity gravity = shell::Gravity::NorthWest;
    bool operator==(const DropdownPlace&) const = default;
};

// Where the dropdown opens next to the icon. Under a top panel: centred under the icon,
// clamped to the right edge only when the monitor is known. Above a bottom panel the
// same, mirrored: its bottom-left corner 6 above the icon, and it grows upwards. Beside
// a side panel: 6 clear of it, level with the icon, growing away from the nearer end of
// the work area and kept inside it.
DropdownPlace dropdown_position(const IconRect& icon, const shell::Monitor* monitor);

std::optional<shell::Monitor> monitor_at_cursor(shell::Shell& app);
void summon(shell::Shell& app);
void dismiss(shell::Shell& app);
bool palette_visible(shell::Shell& app);
void toggle_dropdown(shell::Shell& app, const IconRect& icon);
void hide_dropdown(shell::Shell& app);
void hide_dropdown_quiet(shell::Shell& app);
// The page's hide on focus loss: ignored while no loss has happened since the latest
// opening (the request answers an earlier one).
void hide_dropdown_after_focus_loss(shell::Shell& app);
// Notes the dropdown's focus losses for the above.
void note_dropdown_focus(shell::Shell& app, const shell::WindowEvent& event);
void capture_now(shell::Shell& app);

}  // namespace tevu::app
