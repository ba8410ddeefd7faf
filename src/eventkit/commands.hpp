#pragma once
// Entry points of calendar sync: the recorded sync run and the calendar commands of
// the pages.
#include <nlohmann/json.hpp>

#include "eventkit/sync.hpp"
#include "platform/result.hpp"

namespace tevu::eventkit {

// run_helper with the application's resources folder.
Result<nlohmann::json> run_app_helper(std::string_view word, const nlohmann::json* input = nullptr);

// One sync run whose outcome is recorded: a failure as the last error and in the
// diagnostic log, a success by removing the last error. Runs wait for each other.
Result<nlohmann::json> run_sync(SyncSession& session);
Result<nlohmann::json> run_sync(const HelperCall& helper, SyncSession& session);

Result<nlohmann::json> eventkit_status();
Result<nlohmann::json> eventkit_permission();
Result<nlohmann::json> eventkit_calendars();
// Unix seconds of the last completed run, or null.
nlohmann::json eventkit_last_synced();
// The last failure text, or null.
nlohmann::json eventkit_last_error();

}  // namespace tevu::eventkit
