#pragma once
// The application's hooks into the shell's life cycle: the setup hook that runs once
// the loop is ready, the summon shortcut and its handler, and the run-event handler.
#include <chrono>
#include <functional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/router.hpp"
#include "lib/state.hpp"
#include "shell/shell.hpp"

namespace tevu::app {

// Ctrl, Alt and Space: free in the default keys of GNOME, KDE Plasma, Xfce, sway and
// openbox, and of the common input methods (which take Ctrl+Space or Super+Space).
// Super+Shift+Space is GNOME's previous input source and sway's floating toggle.
// Fixed; no setting.
inline constexpr std::string_view kSummonShortcut = "ctrl+alt+space";
// The same key as every text shows it: the menu, the log, the error texts; the pages
// keep their own copy (SUMMON_KEYS in shared.js).
inline constexpr std::string_view kSummonKeyCaps = "Ctrl+Alt+Space";
inline constexpr std::string_view kShortcutFailurePrefix = "summon shortcut failed to register: ";
inline constexpr std::string_view kSummonAction = "summon";
// Sent to the pages with shortcut_status's answer whenever it changes after start-up.
inline constexpr std::string_view kShortcutStatusEvent = "shortcut-status";
// Activations of the summon action closer together than this to the one before are one
// press: a key held in a desktop that repeats its shortcuts, or a flood on the bus.
inline constexpr std::chrono::milliseconds kSummonActionQuiet{250};

// What the setup hook starts besides the windows and the shortcut.
struct SetupParts {
    // Creates the status icon and its menu; its error ends start-up.
    std::function<Status(shell::Shell&)> build_tray;
    // Detached background tasks started in order (the update loop, then the launch
    // sync); nothing waits for them.
    std::vector<std::function<void(shell::Shell&)>> background;
};

// Registers ToastGen, UpdateReady, ShortcutUnbound, DropdownFocus and SummonAction, in
// this order.
void manage_shell_state(shell::StateRegistry& state);

// The setup hook: accessory policy, summon shortcut and action, resident windows,
// status icon, background tasks. Only a window or the status icon failing is an error.
Status setup(shell::Shell& app, const SetupParts& parts);

// One press toggles once: the palette is dismissed when visible, summoned otherwise.
void on_summon_shortcut(shell::Shell& app, shell::ShortcutState state);

// True when an activation at `now` is a new press rather than part of the one before.
bool take_summon_activation(SummonAction& action, std::chrono::steady_clock::time_point now);

// The summon action: the toggle, once per press; its first use tells the pages.
void on_summon_action(shell::Shell& app, std::chrono::steady_clock::time_point now);

// A re-open request (the program launched again while it runs) calls reopen; every
// other run event does nothing.
void on_run_event(shell::Shell& app, const shell::RunEvent& event, const std::function<void(shell::Shell&)>& reopen);

// {"bound": b, "action_used": u} and, while not bound, "reason": "taken" (another
// client holds the key), "no_portal", "not_bound" (the desktop's portal gave it no key)
// or "refused".
nlohmann::json shortcut_status(const ShortcutUnbound& unbound, const SummonAction& action);

// summon_palette, dismiss_palette, capture_now, hide_dropdown, hide_dropdown_quiet,
// shortcut_status.
void register_shell_commands(Router& router);

}  // namespace tevu::app
