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

// Whether the dropdown has lost focus since it last opened. Its page asks for a quiet
// hide after each focus loss; a request that arrives when no loss has happened since
// the latest opening answers an earlier one and must not close the dropdown again.
struct DropdownFocus {
    std::atomic<bool> lost{true};
};

// Set once, when the summon shortcut failed to register.
struct ShortcutUnbound {
    std::atomic<bool> value{false};
};

}  // namespace tevu::app
