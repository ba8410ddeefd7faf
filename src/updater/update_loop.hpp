#pragma once
// The update loop: a check at once, then one every 8 hours, until an update has been
// installed; after the install it sleeps once more and ends. Failures are silent:
// the only retry is the next pass.
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "platform/result.hpp"
#include "updater/updater.hpp"

namespace tevu::updater {

inline constexpr std::chrono::seconds kCheckInterval{28800};

struct LoopHooks {
    // Read and store UpdateReady: the version this process has installed.
    std::function<std::optional<std::string>()> installed_version;
    std::function<void(const std::string&)> set_installed_version;
    std::function<Result<Updater>()> obtain_updater;
    // Tests pass their own; the application sleeps for real.
    std::function<void(std::chrono::seconds)> sleep;
};

// Blocks the calling thread for the loop's whole life.
void run_update_loop(const LoopHooks& hooks);

}  // namespace tevu::updater
