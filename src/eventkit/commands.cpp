#include "eventkit/commands.hpp"

#include <atomic>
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

namespace {

// Nobody is signed in ("signed out", or "signed out — " and why the session ended).
bool wants_a_session(const Result<json>& outcome) { return !outcome && outcome.error().starts_with("signed out"); }

}  // namespace

Result<json> run_sync(const HelperCall& helper, SyncSession& session) {
    // Overlapping runs would interleave their loads, stores and clears of the
    // acknowledgements file and could drop acknowledgements another run just stored.
    static std::mutex one_run_at_a_time;
    std::lock_guard lock(one_run_at_a_time);
    auto outcome = run_sync_inner(helper, session);
    // A run without a session has nothing to sync: no issue to show, nothing to log.
    if (wants_a_session(outcome)) return outcome;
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

namespace {

// Set while the launch-time run waits for a sign-in (one application per process).
std::atomic<bool> launch_run_waits{false};

void launch_run(shell::Shell& app, const SessionFor& session_for) {
    // The second pass covers a sign-in that ended while the first was finding no session:
    // it saw no run waiting.
    for (int pass = 0; pass < 2; ++pass) {
        if (!wants_a_session(sync_for_app(app, session_for))) return;
        launch_run_waits = true;
        if (!session_for(app)->valid_token() || !launch_run_waits.exchange(false)) return;
    }
}

}  // namespace

void spawn_launch_sync_with(shell::Shell& app, SessionFor session_for) {
    app::spawn([&app, session_for = std::move(session_for)] { launch_run(app, session_for); });
}

void spawn_launch_sync(shell::Shell& app) { spawn_launch_sync_with(app, session_of_app); }

bool launch_sync_waits_for_sign_in() { return launch_run_waits; }

bool after_sign_in(shell::Shell& app) { return after_sign_in_with(app, session_of_app); }

bool after_sign_in_with(shell::Shell& app, SessionFor session_for) {
    if (!launch_run_waits.exchange(false)) return false;
    app::spawn([&app, session_for = std::move(session_for)] { launch_run(app, session_for); });
    return true;
}

}  // namespace tevu::eventkit
