#pragma once
#include <filesystem>
#include <optional>

namespace tevu::platform {

// The application's data folder: $XDG_DATA_HOME/com.tevu.desktop, else
// $HOME/.local/share/com.tevu.desktop; none when neither variable is set.
// Read from the environment on every call.
std::optional<std::filesystem::path> app_support_dir();

// Makes the folder and any missing folder on the way, each created 0700 (the XDG base
// folders' mode), and sets the folder itself to 0700 whatever the umask. Errors are
// ignored: a write into it reports its own.
void make_private_dir(const std::filesystem::path& dir);

// Folders and files left from before the app made them private (folders 0700, files
// 0600), all through the data folder; links are not followed. Nothing when there is none.
void tighten_data_folder();

// The running executable as it was started, resolved on the first call (the shell
// makes it at start-up): once an installed update has moved the running executable
// aside, the system names a deleted file instead.
const std::optional<std::filesystem::path>& executable_path();

// The folder the running executable was started from.
std::optional<std::filesystem::path> resources_dir();

}  // namespace tevu::platform
