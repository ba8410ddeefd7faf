#pragma once
// The shell's own managed state values. Each guards itself.
#include <atomic>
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

// Set once, when the summon shortcut failed to register.
struct ShortcutUnbound {
    std::atomic<bool> value{false};
};

}  // namespace tevu::app
