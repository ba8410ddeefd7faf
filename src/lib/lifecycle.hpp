#pragma once
// The application's hooks into the shell's life cycle: the setup hook that runs once
// the loop is ready, the summon shortcut and its handler, and the run-event handler.
#include <functional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/router.hpp"
#include "lib/state.hpp"
#include "shell/shell.hpp"

namespace tevu::app {

// Command, Shift and Space: Super+Shift+Space on this desktop. Fixed; no setting.
inline constexpr std::string_view kSummonShortcut = "cmd+shift+space";
inline constexpr std::string_view kShortcutFailurePrefix = "summon shortcut failed to register: ";
inline constexpr std::string_view kSummonAction = "summon";

// What the setup hook starts besides the windows and the shortcut.
struct SetupParts {
    // Creates the status icon and its menu; its error ends start-up.
    std::function<Status(shell::Shell&)> build_tray;
    // Detached background tasks started in order (the update loop, then the launch
    // sync); nothing waits for them.
    std::vector<std::function<void(shell::Shell&)>> background;
};

// Registers ToastGen, UpdateReady, ShortcutUnbound and DropdownFocus, in this order.
void manage_shell_state(shell::StateRegistry& state);

// The setup hook: accessory policy, resident windows, status icon, background tasks,
// summon shortcut. Only a window or the status icon failing is an error.
Status setup(shell::Shell& app, const SetupParts& parts);

// One press toggles once: the palette is dismissed when visible, summoned otherwise.
void on_summon_shortcut(shell::Shell& app, shell::ShortcutState state);

// A re-open request (the program launched again while it runs) calls reopen; every
// other run event does nothing.
void on_run_event(shell::Shell& app, const shell::RunEvent& event, const std::function<void(shell::Shell&)>& reopen);

nlohmann::json shortcut_status(const ShortcutUnbound& unbound);

// summon_palette, dismiss_palette, capture_now, hide_dropdown, hide_dropdown_quiet,
// shortcut_status.
void register_shell_commands(Router& router);

}  // namespace tevu::app
