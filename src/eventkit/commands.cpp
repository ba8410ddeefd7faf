#include "eventkit/commands.hpp"

#include <filesystem>
#include <mutex>

#include "eventkit/auth_session.hpp"
#include "eventkit/runner.hpp"
#include "eventkit/state.hpp"
#include "lib/runtime.hpp"

namespace tevu::eventkit {
using nlohmann::json;

HelperCall app_helper(const shell::Shell& app) {
    return [&app](std::string_view word, const json* input) { return run_helper(app.resources_dir(), word, input); };
}

Result<json> run_sync(const HelperCall& helper, SyncSession& session) {
    // Overlapping runs would interleave their loads, stores and clears of the
    // acknowledgements file and could drop acknowledgements another run just stored.
    static std::mutex one_run_at_a_time;
    std::lock_guard lock(one_run_at_a_time);
    auto outcome = run_sync_inner(helper, session);
    if (!outcome) {
        record_sync_failure("sync", outcome.error());
        return outcome;
    }
    if (auto path = last_error_path()) {
        std::error_code ec;
        std::filesystem::remove(*path, ec);
    }
    return outcome;
}

Result<json> eventkit_status(const shell::Shell& app) { return run_helper(app.resources_dir(), "status"); }
Result<json> eventkit_permission(const shell::Shell& app) { return run_helper(app.resources_dir(), "permission"); }
Result<json> eventkit_calendars(const shell::Shell& app) { return run_helper(app.resources_dir(), "calendars"); }

json eventkit_last_synced() {
    auto secs = read_last_synced();
    return secs ? json(*secs) : json(nullptr);
}

json eventkit_last_error() {
    auto text = read_last_error();
    return text ? json(*text) : json(nullptr);
}

namespace {

Result<json> sync_for_app(shell::Shell& app, const SessionFor& session_for) {
    auto session = session_for(app);
    return run_sync(app_helper(app), *session);
}

}  // namespace

void register_commands_with(app::Router& router, SessionFor session_for) {
    router.handle("eventkit_status", [](app::Call& c) { return eventkit_status(c.app); });
    router.handle("eventkit_permission", [](app::Call& c) { return eventkit_permission(c.app); });
    router.handle("eventkit_calendars", [](app::Call& c) { return eventkit_calendars(c.app); });
    router.handle("eventkit_sync", [session_for](app::Call& c) { return sync_for_app(c.app, session_for); });
    router.handle("eventkit_last_synced", [](app::Call&) -> Result<json> { return eventkit_last_synced(); });
    router.handle("eventkit_last_error", [](app::Call&) -> Result<json> { return eventkit_last_error(); });
}

void register_commands(app::Router& router) { register_commands_with(router, session_of_app); }

void spawn_launch_sync_with(shell::Shell& app, SessionFor session_for) {
    app::spawn([&app, session_for = std::move(session_for)] { (void)sync_for_app(app, session_for); });
}

void spawn_launch_sync(shell::Shell& app) { spawn_launch_sync_with(app, session_of_app); }

}  // namespace tevu::eventkit
