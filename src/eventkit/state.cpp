#include "eventkit/state.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <fstream>
#include <sstream>

#include "auth/text.hpp"
#include "lib/diag_log.hpp"
#include "platform/folders.hpp"

namespace tevu::eventkit {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::string_view kLastSync = "eventkit-last-sync";
constexpr std::string_view kLastError = "eventkit-last-error";
constexpr std::string_view kPendingAcks = "eventkit-pending-acks.json";
constexpr std::string_view kAckMembers[] = {"applied", "appliedDeletes", "appliedExternal"};

std::optional<fs::path> state_path(std::string_view name) {
    auto dir = platform::app_support_dir();
    if (!dir) return std::nullopt;
    return *dir / name;
}

std::optional<std::string> read_utf8(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) return std::nullopt;
    std::string text = ss.str();
    if (!auth::is_valid_utf8(text)) return std::nullopt;
    return text;
}

void write_state(std::string_view name, std::string_view bytes) {
    auto path = state_path(name);
    if (!path) return;
    std::error_code ec;
    fs::create_directories(path->parent_path(), ec);
    replace_file_atomically(*path, bytes);
}

uint64_t unix_seconds() {
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    return secs.count() < 0 ? 0 : static_cast<uint64_t>(secs.count());
}

bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

void fsync_dir(const fs::path& dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

bool replace_file_atomically(const fs::path& path, std::string_view bytes) {
    // Sync runs may overlap inside one process, so every writer gets its own
    // temporary name; the last rename wins.
    static std::atomic<uint64_t> serial{0};
    fs::path tmp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        tmp = path;
        tmp += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(serial++);
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) return false;
    }
    if (fd < 0) return false;
    bool ok = write_all(fd, bytes) && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (ok) ok = ::rename(tmp.c_str(), path.c_str()) == 0;
    if (!ok) {
        ::unlink(tmp.c_str());
        return false;
    }
    fsync_dir(path.parent_path());
    return true;
}

std::optional<fs::path> last_error_path() { return state_path(kLastError); }

void record_synced_now() { write_state(kLastSync, std::to_string(unix_seconds())); }

void record_sync_failure(std::string_view context, std::string_view message) {
    auto dir = platform::app_support_dir();
    if (!dir) return;
    std::error_code ec;
    fs::create_directories(*dir, ec);
    log_eventkit_failure(context, message);
    write_state(kLastError, message);
}

std::optional<json> load_pending_acks(const std::string& owner) {
    if (owner.empty()) return std::nullopt;
    auto path = state_path(kPendingAcks);
    if (!path) return std::nullopt;
    auto text = read_utf8(*path);
    if (!text) return std::nullopt;
    auto parsed = auth::parse_json(*text);
    // A file that does not parse is left for a later store or clear to replace.
    if (!parsed) return std::nullopt;
    const json& stored = *parsed;
    auto who = stored.is_object() ? stored.find("owner") : stored.end();
    if (!stored.is_object() || who == stored.end() || !who->is_string() || who->get_ref<const std::string&>() != owner) {
        std::error_code ec;
        fs::remove(*path, ec);
        return std::nullopt;
    }
    json acks = json::object();
    for (std::string_view name : kAckMembers) {
        auto it = stored.find(name);
        acks[std::string(name)] = it != stored.end() ? *it : json::array();
    }
    return acks;
}

void store_pending_acks(const std::string& owner, const json& acks) {
    if (owner.empty()) return;
    json stored = json::object();
    for (std::string_view name : kAckMembers) {
        auto it = acks.is_object() ? acks.find(name) : acks.end();
        stored[std::string(name)] = (acks.is_object() && it != acks.end()) ? *it : json::array();
    }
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
    std::string_view digits = auth::trim_white_space(*text);
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    for (char c : digits)
        if (c < '0' || c > '9') return std::nullopt;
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
    std::string_view trimmed = auth::trim_white_space(*text);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

}  // namespace tevu::eventkit
