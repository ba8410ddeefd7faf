#include "eventkit/commands.hpp"

#include <filesystem>
#include <mutex>

#include "eventkit/runner.hpp"
#include "eventkit/state.hpp"
#include "platform/folders.hpp"

namespace tevu::eventkit {
using nlohmann::json;

Result<json> run_app_helper(std::string_view word, const json* input) {
    return run_helper(platform::resources_dir(), word, input);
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

Result<json> run_sync(SyncSession& session) { return run_sync(run_app_helper, session); }

Result<json> eventkit_status() { return run_app_helper("status"); }
Result<json> eventkit_permission() { return run_app_helper("permission"); }
Result<json> eventkit_calendars() { return run_app_helper("calendars"); }

json eventkit_last_synced() {
    auto secs = read_last_synced();
    return secs ? json(*secs) : json(nullptr);
}

json eventkit_last_error() {
    auto text = read_last_error();
    return text ? json(*text) : json(nullptr);
}

}  // namespace tevu::eventkit
