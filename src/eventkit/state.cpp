#include "eventkit/state.hpp"

#include <charconv>

#include "platform/diag_log.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/text.hpp"

namespace tevu::eventkit {
namespace fs = std::filesystem;
using nlohmann::json;
using platform::unix_seconds;

namespace {

constexpr std::string_view kLastSync = "eventkit-last-sync";
constexpr std::string_view kLastError = "eventkit-last-error";
constexpr std::string_view kPendingAcks = "eventkit-pending-acks.json";

std::optional<fs::path> state_path(std::string_view name) {
    auto dir = platform::app_support_dir();
    if (!dir) return std::nullopt;
    return *dir / name;
}

// Far above what a run writes: a digit string, an error text, the acknowledgements of
// one apply.
constexpr uint64_t kMaxStateBytes = 64ull << 20;

// The file's text when it is a regular file of sensible size in UTF-8. Anything else
// (a FIFO, a link to a device, a folder, a huge file) is moved aside unread, so that it
// neither holds the reader nor is read again.
std::optional<std::string> read_utf8(const fs::path& path) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(path, ec))) return std::nullopt;
    auto text = platform::read_regular_file(path, kMaxStateBytes);
    if (!text) {
        (void)platform::keep_damaged_aside(path);
        return std::nullopt;
    }
    if (!platform::is_valid_utf8(*text)) return std::nullopt;
    return text;
}

void write_state(std::string_view name, std::string_view bytes) {
    auto path = state_path(name);
    if (!path) return;
    platform::make_private_dir(path->parent_path());
    (void)platform::replace_file_atomically(*path, bytes);
}

}  // namespace

std::optional<fs::path> last_error_path() { return state_path(kLastError); }

void record_synced_now() { write_state(kLastSync, std::to_string(unix_seconds())); }

void record_sync_failure(std::string_view context, std::string_view message) {
    log_eventkit_failure(context, message);
    write_state(kLastError, message);
}

std::optional<json> load_pending_acks(const std::string& owner) {
    if (owner.empty()) return std::nullopt;
    auto path = state_path(kPendingAcks);
    if (!path) return std::nullopt;
    auto text = read_utf8(*path);
    if (!text) return std::nullopt;
    auto parsed = platform::parse_json(*text);
    // A file that does not parse is left for a later store or clear to replace.
    if (!parsed) return std::nullopt;
    const json& stored = *parsed;
    auto who = stored.is_object() ? stored.find("owner") : stored.end();
    if (!stored.is_object() || who == stored.end() || !who->is_string() ||
        who->get_ref<const std::string&>() != owner) {
        std::error_code ec;
        fs::remove(*path, ec);
        return std::nullopt;
    }
    return ack_lists(stored);
}

json ack_lists(const json& from) {
    json lists = json::object();
    for (std::string_view name : kAckMembers) {
        auto it = from.is_object() ? from.find(name) : from.end();
        lists[std::string(name)] = from.is_object() && it != from.end() ? *it : json::array();
    }
    return lists;
}

void store_pending_acks(const std::string& owner, const json& acks) {
    if (owner.empty()) return;
    json stored = ack_lists(acks);
    stored["owner"] = owner;
    write_state(kPendingAcks, stored.dump(-1, ' ', false, json::error_handler_t::replace));
}

void clear_pending_acks() {
    auto path = state_path(kPendingAcks);
    if (!path) return;
    std::error_code ec;
    fs::remove(*path, ec);
}

std::optional<uint64_t> read_last_synced() {
    auto path = state_path(kLastSync);
    if (!path) return std::nullopt;
    auto text = read_utf8(*path);
    if (!text) return std::nullopt;
    std::string_view digits = platform::trim_white_space(*text);
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    uint64_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

std::optional<std::string> read_last_error() {
    auto path = state_path(kLastError);
    if (!path) return std::nullopt;
    auto text = read_utf8(*path);
    if (!text) return std::nullopt;
    std::string_view trimmed = platform::trim_white_space(*text);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

}  // namespace tevu::eventkit
