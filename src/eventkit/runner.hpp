#pragma once
// Starts the calendar helper `tevu-calendar` for one operation and reads its answer.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/result.hpp"

namespace tevu::eventkit {

inline constexpr std::string_view kHelperMissing =
    "helper-missing: the tevu-calendar helper isn\u2019t bundled in this build \u2014 reinstall tevu";

// A helper stopped at the time limit: no broken install, so none of the reinstall texts
// the pages look for; the next run tries again.
inline constexpr std::string_view kHelperTookTooLong = "the calendar helper took too long and was stopped";

// The places looked at inside the resources folder, first match wins.
inline constexpr std::string_view kHelperPlaces[] = {"tevu-calendar", "helper/tevu-calendar",
                                                     "_up_/helper/tevu-calendar"};

// Sync runs wait for each other, so a helper that never ends would hold up every later
// run; one that has not ended by then is killed. Generous: an apply of thousands of
// instructions against a busy calendar server takes well under a minute.
inline constexpr std::chrono::milliseconds kHelperTimeLimit = std::chrono::minutes(3);

// One fresh helper process with `word` as its only argument; `input`, when given, is
// written to its standard input as compact JSON. Blocks until the helper has ended or
// `time_limit` has passed, when it is killed and the answer is kHelperTookTooLong.
// `resources` is the application's resources folder (none: the helper is missing).
Result<nlohmann::json> run_helper(const std::optional<std::filesystem::path>& resources, std::string_view word,
                                  const nlohmann::json* input = nullptr,
                                  std::chrono::milliseconds time_limit = kHelperTimeLimit);

// "exit status: N" or "signal: N (SIGNAME)[ (core dumped)]" for a waitpid status.
std::string exit_status_text(int wait_status);

}  // namespace tevu::eventkit
