#pragma once
// Entry points of calendar sync: the recorded sync run, the launch-time run and the
// calendar commands of the pages.
#include <functional>
#include <memory>

#include <nlohmann/json.hpp>

#include "eventkit/sync.hpp"
#include "lib/router.hpp"
#include "platform/result.hpp"
#include "shell/shell.hpp"

namespace tevu::eventkit {

// The helper found in the application's resources folder.
HelperCall app_helper(const shell::Shell& app);

// One sync run whose outcome is recorded: a failure as the last error and in the
// diagnostic log, a success by removing the last error. Runs wait for each other.
Result<nlohmann::json> run_sync(const HelperCall& helper, SyncSession& session);

Result<nlohmann::json> eventkit_status(const shell::Shell& app);
Result<nlohmann::json> eventkit_permission(const shell::Shell& app);
Result<nlohmann::json> eventkit_calendars(const shell::Shell& app);
// Unix seconds of the last completed run, or null.
nlohmann::json eventkit_last_synced();
// The last failure text, or null.
nlohmann::json eventkit_last_error();

// How a run borrows the signed-in session from the application's managed state.
using SessionFor = std::function<std::unique_ptr<SyncSession>(shell::Shell&)>;

// eventkit_status, eventkit_permission, eventkit_calendars, eventkit_sync,
// eventkit_last_synced, eventkit_last_error; each run borrows the managed Auth.
void register_commands(app::Router& router);
void register_commands_with(app::Router& router, SessionFor session_for);

// One detached sync run on the async runtime; its outcome is only recorded. When it
// finds nobody signed in, it waits for the next sign-in.
void spawn_launch_sync(shell::Shell& app);
void spawn_launch_sync_with(shell::Shell& app, SessionFor session_for);

// Whether the launch-time run found no session and waits for a sign-in.
bool launch_sync_waits_for_sign_in();
// Called after each sign-in: the launch-time run that waits for one goes ahead now.
// True when it did.
bool after_sign_in(shell::Shell& app);
bool after_sign_in_with(shell::Shell& app, SessionFor session_for);

}  // namespace tevu::eventkit
