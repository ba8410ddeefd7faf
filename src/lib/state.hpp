#pragma once
// The shell's own managed state values. Each guards itself.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace tevu::app {

// Raised by every receipt and every undo; a receipt timer acts only while it still
// holds the value it started with.
struct ToastGen {
    std::atomic<uint64_t> value{0};
};

// The version of an installed update, once there is one.
struct UpdateReady {
    std::mutex mutex;
    std::optional<std::string> version;
};

// Whether the dropdown has lost focus since it last opened. Its page asks for a quiet
// hide after each focus loss; a request that arrives when no loss has happened since
// the latest opening answers an earlier one and must not close the dropdown again.
struct DropdownFocus {
    std::atomic<bool> lost{true};
};

// Set once, when the summon shortcut failed to register, with why.
struct ShortcutUnbound {
    std::atomic<bool> value{false};
    // A shell::ShortcutProblem; stored before `value`.
    std::atomic<int> problem{0};
};

// The summon action, which a desktop's own shortcut runs where the app has no key.
struct SummonAction {
    // Activated at least once in this run: someone has given the toggle a key.
    std::atomic<bool> used{false};
    // The latest activation; main thread only.
    std::optional<std::chrono::steady_clock::time_point> last;
};

}  // namespace tevu::app
