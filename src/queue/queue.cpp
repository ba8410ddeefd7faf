#include "queue/queue.hpp"


#include "auth/text.hpp"
#include "platform/base64.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"

namespace tevu::queue {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

std::string dump_compact(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// An identifier names a file only when it cannot reach outside the queue folder.
bool names_a_file(const std::string& id) {
    return !id.empty() && id != "." && id != ".." && id.find('/') == std::string::npos &&
           id.find('\0') == std::string::npos;
}

fs::path audio_path(const std::string& id) { return queue_dir() / (id + ".audio"); }

void keep_damaged_aside(const fs::path& path) {
    std::string base = path.filename().string() + ".damaged-" + std::to_string(platform::unix_seconds());
    std::error_code ec;
    for (int n = 0; n < 1000; ++n) {
        fs::path aside = path.parent_path() / (n == 0 ? base : base + "-" + std::to_string(n));
        if (fs::exists(aside, ec)) continue;
        fs::rename(path, aside, ec);
        return;
    }
}

fs::path pending_path() { return queue_dir() / "pending.json"; }
fs::path parked_path() { return queue_dir() / "parked.json"; }

}  // namespace

fs::path queue_dir() {
    auto base = platform::app_support_dir();
    std::error_code ec;
    fs::path dir = (base ? *base : fs::temp_directory_path(ec)) / "queue";
    fs::create_directories(dir, ec);
    return dir;
}

ListRead read_list(const fs::path& path) {
    ListRead r;
    std::error_code ec;
    if (!fs::exists(path, ec)) return r;
    auto text = platform::read_file(path);
    if (!text) {
        r.damaged = true;
        return r;
    }
    auto parsed = auth::parse_json(*text);
    if (!parsed || !parsed->is_array()) {
        r.damaged = true;
        return r;
    }
    r.list = std::move(*parsed);
    return r;
}

void write_list(const fs::path& path, const json& list, bool keep_aside) {
    if (keep_aside) keep_damaged_aside(path);
    platform::replace_file_atomically(path, dump_compact(list));
}

std::string entry_id(const json& entry) {
    if (entry.is_object())
        if (auto it = entry.find("id"); it != entry.end() && it->is_string()) return it->get<std::string>();
    return {};
}

json put(const json& entry) {
    auto path = pending_path();
    auto pending = read_list(path);
    std::string id = entry_id(entry);
    bool replaced = false;
    for (auto& e : pending.list)
        if (entry_id(e) == id) {
            e = entry;
            replaced = true;
            break;
        }
    if (!replaced) pending.list.push_back(entry);
    write_list(path, pending.list, pending.damaged);
    return nullptr;
}

json list() { return read_list(pending_path()).list; }

json remove(const std::string& id) {
    auto path = pending_path();
    auto pending = read_list(path);
    json kept = json::array();
    for (auto& e : pending.list)
        if (entry_id(e) != id) kept.push_back(std::move(e));
    write_list(path, kept, pending.damaged);
    return nullptr;
}

json park(const std::string& id) {
    auto path = pending_path();
    auto pending = read_list(path);
    auto& items = pending.list;
    auto it = std::find_if(items.begin(), items.end(), [&](const json& e) { return entry_id(e) == id; });
    if (it == items.end()) return nullptr;
    json entry = std::move(*it);
    items.erase(it);
    write_list(path, items, pending.damaged);
    auto parked_file = parked_path();
    auto parked = read_list(parked_file);
    parked.list.push_back(std::move(entry));
    write_list(parked_file, parked.list, parked.damaged);
    return nullptr;
}

Result<json> save_audio(const std::string& id, const std::string& audio_b64) {
    auto bytes = base64_decode(audio_b64);
    if (!bytes) return fail(bytes.error());
    if (!names_a_file(id)) return fail("invalid recording id");
    if (auto error = platform::replace_file_atomically(audio_path(id), *bytes); !error.empty()) return fail(error);
    return json(nullptr);
}

json load_audio(const std::string& id) {
    if (!names_a_file(id)) return nullptr;
    auto bytes = platform::read_file(audio_path(id));
    if (!bytes) return nullptr;
    return base64_encode(*bytes);
}

json drop_audio(const std::string& id) {
    if (names_a_file(id)) {
        std::error_code ec;
        fs::remove(audio_path(id), ec);
    }
    return nullptr;
}

}  // namespace tevu::queue
