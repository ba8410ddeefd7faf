#pragma once
// Small file primitives shared by the log, the queue and the sync state.
#include <chrono>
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

// The same on a non-blocking descriptor, waiting for room until the deadline; `late`
// is set when it passed first, which is not an error.
Status write_all(int fd, std::string_view data, std::chrono::steady_clock::time_point deadline, bool& late);

// Waits until `fd` is ready for `events` (poll's) or the deadline passes; false when
// it passed. A failed wait counts as ready, so that the read or write reports it.
bool wait_ready(int fd, short events, std::chrono::steady_clock::time_point deadline);

// Writes text and a line feed to standard error in one write.
void write_error_line(std::string_view text);

// Replaces the file whole: temporary file beside it (unique per writer), fsync,
// rename over, fsync of the folder. The old file stays intact until the rename; the
// new one is the user's alone (0600). The error is the system's text.
Status replace_file_atomically(const std::filesystem::path& path, std::string_view bytes);

// A decimal number as written into our own file names (a process id, a serial); none
// for any other text.
std::optional<long> name_number(std::string_view text);

// Whether no process with this id runs any more.
bool process_gone(long pid);

// Removes from `dir` the temporaries of replace_file_atomically whose writer is gone
// (killed before its rename), or is this process: so it must not run while another
// thread of this process writes into `dir`.
void remove_stale_temporaries(const std::filesystem::path& dir);

// The whole file; nothing when it cannot be read.
std::optional<std::string> read_file(const std::filesystem::path& path);

// The whole file when it is a regular one of at most `limit` bytes; nothing otherwise.
// Opened without blocking, so a FIFO or a link to a device cannot hold the reader.
std::optional<std::string> read_regular_file(const std::filesystem::path& path, uint64_t limit);

// Moves a file that cannot be read as what it should be out of the way, to
// "<name>.damaged-<unix seconds>[-n]" beside it, so that nothing in it is lost when its
// name is written again. The system's error text when it could not be moved; empty
// when it was moved or is gone.
std::string keep_damaged_aside(const std::filesystem::path& path);

// Whole seconds since 1970, 0 when the clock is earlier.
uint64_t unix_seconds();

}  // namespace tevu::platform
