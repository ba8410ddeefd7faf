#pragma once
// SIGTERM during an update. Ended at once, an update leaves its staging folder (up to the
// size of a whole bundle, unpacked) beside the install folder. While one is in progress
// SIGTERM only asks it to stop: the update gives up at its next step, removes its folder,
// and then the process ends by SIGTERM as it would have at once. Should the update not
// get there within kStopGrace, SIGALRM ends the process (the next start sweeps the folder).
#include <atomic>
#include <chrono>

namespace tevu::updater {

inline constexpr std::chrono::seconds kStopGrace{20};

// Set once SIGTERM has come during an update; never cleared (the process is ending).
const std::atomic<bool>& stop_requested();

// Held by each update in progress. The first holder catches SIGTERM; the last one puts
// the earlier handling back and, when SIGTERM came meanwhile, ends the process by it.
class UpdateInProgress {
public:
    UpdateInProgress();
    ~UpdateInProgress();
    UpdateInProgress(const UpdateInProgress&) = delete;
    UpdateInProgress& operator=(const UpdateInProgress&) = delete;
};

}  // namespace tevu::updater
