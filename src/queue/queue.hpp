#pragma once
// The offline capture queue on disk: pending.json, parked.json and one
// "<id>.audio" file per recording not yet transcribed. The palette page is the only
// caller; entries are stored and returned unchanged, read only for their "id".
#include <cstdint>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/result.hpp"

namespace tevu::queue {

// The queue folder, made on demand (errors ignored): "queue" in the application data
// folder, or in the system temporary folder when there is none. Temporary files that
// killed writers left in it are removed.
std::filesystem::path queue_dir();

// Far above any real queue; a larger list file reads as damaged.
inline constexpr uint64_t kMaxListBytes = 64ull << 20;
// Hours of any recording the palette makes; a larger (or endless) audio file reads as none.
inline constexpr uint64_t kMaxAudioBytes = 512ull << 20;

struct ListRead {
    nlohmann::json list = nlohmann::json::array();
    bool damaged = false;  // the file exists but is not a readable JSON array in a regular file
};
ListRead read_list(const std::filesystem::path& path);

// Replaces the file atomically (temporary file, fsync, rename, fsync of the folder).
// A damaged file is first kept aside as "<name>.damaged-<unix seconds>[-n]".
// The system's error text when the write failed, empty on success.
std::string write_list(const std::filesystem::path& path, const nlohmann::json& list, bool keep_aside);

// The entry's identifier: its "id" when that is a string, else "".
std::string entry_id(const nlohmann::json& entry);

// The writers reject with the system's error text when nothing could be stored.
Result<nlohmann::json> put(const nlohmann::json& entry);
nlohmann::json list();
Result<nlohmann::json> remove(const std::string& id);
Result<nlohmann::json> park(const std::string& id);
Result<nlohmann::json> save_audio(const std::string& id, const std::string& audio_b64);
nlohmann::json load_audio(const std::string& id);
nlohmann::json drop_audio(const std::string& id);

}  // namespace tevu::queue
