#pragma once
#include <filesystem>
#include <optional>

namespace tevu::platform {

// The application's data folder: $XDG_DATA_HOME/com.tevu.desktop, else
// $HOME/.local/share/com.tevu.desktop; none when neither variable is set.
// Read from the environment on every call.
std::optional<std::filesystem::path> app_support_dir();

// The folder holding the running executable.
std::optional<std::filesystem::path> resources_dir();

}  // namespace tevu::platform
