#pragma once
// Starts the calendar helper `tevu-calendar` for one operation and reads its answer.
#include <filesystem>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/result.hpp"

namespace tevu::eventkit {

inline constexpr std::string_view kHelperMissing =
    "helper-missing: the tevu-calendar helper isn\u2019t bundled in this build \u2014 reinstall tevu";

// The places looked at inside the resources folder, first match wins.
inline constexpr std::string_view kHelperPlaces[] = {"tevu-calendar", "helper/tevu-calendar",
                                                     "_up_/helper/tevu-calendar"};

// One fresh helper process with `word` as its only argument; `input`, when given, is
// written to its standard input as compact JSON. Blocks until the helper has ended.
// `resources` is the application's resources folder (none: the helper is missing).
Result<nlohmann::json> run_helper(const std::optional<std::filesystem::path>& resources, std::string_view word,
                                  const nlohmann::json* input = nullptr);

// "exit status: N" or "signal: N (SIGNAME)[ (core dumped)]" for a waitpid status.
std::string exit_status_text(int wait_status);

}  // namespace tevu::eventkit
