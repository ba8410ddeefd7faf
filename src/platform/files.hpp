#pragma once
// Small file primitives shared by the log, the queue and the sync state.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace tevu::platform {

// Writes all of it, repeating after signals. The system's error text when a write
// fails, "failed to write whole buffer" when one writes nothing.
Status write_all(int fd, std::string_view data);

// Writes text and a line feed to standard error in one write.
void write_error_line(std::string_view text);

// Replaces the file whole: temporary file beside it (unique per writer), fsync,
// rename over, fsync of the folder. The old file stays intact until the rename.
// The error is the system's text.
Status replace_file_atomically(const std::filesystem::path& path, std::string_view bytes);

// The whole file; nothing when it cannot be read.
std::optional<std::string> read_file(const std::filesystem::path& path);

// Whole seconds since 1970, 0 when the clock is earlier.
uint64_t unix_seconds();

}  // namespace tevu::platform
