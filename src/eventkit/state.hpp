#pragma once
// The calendar sync's memory between runs, in the application data folder:
// eventkit-last-sync, eventkit-last-error and eventkit-pending-acks.json. Nothing
// here reports a failure: an unreadable file counts as absent, a failed write is
// dropped. Without a data folder nothing is read or written.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tevu::eventkit {

std::optional<std::filesystem::path> last_error_path();

void record_synced_now();

// Appends "[secs] eventkit <context>: <message>" to panic.log, then replaces
// eventkit-last-error with the message alone.
void record_sync_failure(std::string_view context, std::string_view message);

// The three acknowledgement lists.
inline constexpr std::string_view kAckMembers[] = {"applied", "appliedDeletes", "appliedExternal"};

// The three lists of `from`, each an empty list where `from` lacks it.
nlohmann::json ack_lists(const nlohmann::json& from);

// The acknowledgements stored for `owner` ({applied, appliedDeletes,
// appliedExternal}); a file of another account is deleted. Nothing for an empty owner.
std::optional<nlohmann::json> load_pending_acks(const std::string& owner);
void store_pending_acks(const std::string& owner, const nlohmann::json& acks);
void clear_pending_acks();

std::optional<uint64_t> read_last_synced();
std::optional<std::string> read_last_error();

}  // namespace tevu::eventkit
