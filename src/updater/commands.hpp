#pragma once
// The dropdown's update commands and the start of the update loop.
#include <nlohmann/json.hpp>

#include "lib/router.hpp"
#include "lib/state.hpp"
#include "shell/shell.hpp"
#include "updater/update_loop.hpp"

namespace tevu::updater {

// The installed update's version, or null while there is none.
nlohmann::json update_status(app::UpdateReady& ready);

// get_version, update_status, restart_now.
void register_update_commands(app::Router& router);

// Starts the update loop as a detached task on the worker pool; nothing waits for it.
void spawn_update_check(shell::Shell& app);

// The same with the updater and the sleep given (tests); the hooks for UpdateReady
// are filled in here from the application's managed state.
void spawn_update_loop(shell::Shell& app, LoopHooks hooks);

}  // namespace tevu::updater
