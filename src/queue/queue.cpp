/*
 * Keeps the capture queue as two JSON array files and one audio file per recording. Each change to
 * a list is a read, an edit in memory and a rewrite of the whole file through read_list and
 * write_list; read_pending comes first and hides entries that are already parked. Nothing is kept
 * in memory between calls, so two changes must not overlap, or the later write loses the earlier
 * one.
 */
#include "queue/queue.hpp"

#include <algorithm>

#include "platform/base64.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/text.hpp"

namespace tevu::queue {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Ill-formed UTF-8 inside a string is written as U+FFFD; the library's default handler would
// throw.
std::string dump_compact(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// An identifier names a file only when it cannot reach outside the queue folder.
bool names_a_file(const std::string& id) {
    // A slash would turn the identifier into a path, and a NUL would end the name early in the
    // system call.
    return !id.empty() && id != "." && id != ".." && id.find('/') == std::string::npos &&
           id.find('\0') == std::string::npos;
}

// Uses the identifier as it stands, so callers check names_a_file first.
fs::path audio_path(const std::string& id) { return queue_dir() / (id + ".audio"); }

fs::path pending_path() { return queue_dir() / "pending.json"; }
fs::path parked_path() { return queue_dir() / "parked.json"; }

}  // namespace

fs::path queue_dir() {
    auto base = platform::app_support_dir();
    std::error_code ec;
    fs::path dir = (base ? *base : fs::temp_directory_path(ec)) / "queue";
    platform::make_private_dir(dir);
    platform::remove_stale_temporaries(dir);
    return dir;
}

ListRead read_list(const fs::path& path) {
    ListRead r;
    std::error_code ec;
    // symlink_status does not follow links: a dangling link counts as present and goes on to the
    // read, while a missing file is an empty, undamaged list.
    if (!fs::exists(fs::symlink_status(path, ec))) return r;
    auto text = platform::read_regular_file(path, kMaxListBytes);
    // No JSON text holds a raw NUL; one followed by anything is not a list we wrote.
    if (!text || text->find('\0') != std::string::npos) {
        r.damaged = true;
        return r;
    }
    auto parsed = platform::parse_json(*text);
    if (!parsed || !parsed->is_array()) {
        r.damaged = true;
        return r;
    }
    r.list = std::move(*parsed);
    return r;
}

std::string write_list(const fs::path& path, const json& list, bool keep_aside) {
    // When the damaged file cannot be moved it is not overwritten either.
    if (keep_aside)
        if (auto error = platform::keep_damaged_aside(path); !error.empty()) return error;
    if (auto replaced = platform::replace_file_atomically(path, dump_compact(list)); !replaced) return replaced.error();
    return {};
}

std::string entry_id(const json& entry) {
    if (entry.is_object())
        if (auto it = entry.find("id"); it != entry.end() && it->is_string()) return it->get<std::string>();
    return {};
}

namespace {

Result<json> written(const std::string& error) {
    if (!error.empty()) return fail(error);
    return json(nullptr);
}

// Parking writes parked.json before pending.json, so a crash between the two leaves
// the entry in both lists; there it counts as parked.
ListRead read_pending() {
    // The damaged flag travels with the result, so the caller's write sets the unreadable file
    // aside first.
    auto pending = read_list(pending_path());
    if (pending.list.empty()) return pending;
    auto parked = read_list(parked_path()).list;
    if (parked.empty()) return pending;
    json kept = json::array();
    // Whole entries are compared, not identifiers: with A and B pending and A parked, B is left.
    // An entry stored again with other content under a parked identifier stays pending.
    for (auto& e : pending.list)
        if (std::find(parked.begin(), parked.end(), e) == parked.end()) kept.push_back(std::move(e));
    pending.list = std::move(kept);
    return pending;
}

}  // namespace

Result<json> put(const json& entry) {
    auto pending = read_pending();
    std::string id = entry_id(entry);
    bool replaced = false;
    // The first entry with the same identifier is replaced where it stands and keeps its place; a
    // new one goes to the end.
    for (auto& e : pending.list)
        if (entry_id(e) == id) {
            e = entry;
            replaced = true;
            break;
        }
    if (!replaced) pending.list.push_back(entry);
    return written(write_list(pending_path(), pending.list, pending.damaged));
}

json list() { return read_pending().list; }

Result<json> remove(const std::string& id) {
    auto pending = read_pending();
    json kept = json::array();
    for (auto& e : pending.list)
        if (entry_id(e) != id) kept.push_back(std::move(e));
    return written(write_list(pending_path(), kept, pending.damaged));
}

Result<json> park(const std::string& id) {
    auto pending = read_pending();
    auto& items = pending.list;
    auto it = std::find_if(items.begin(), items.end(), [&](const json& e) { return entry_id(e) == id; });
    // An identifier that is not pending counts as success and writes nothing.
    if (it == items.end()) return json(nullptr);
    auto parked = read_list(parked_path());
    parked.list.push_back(*it);
    // When this write fails the entry has not left pending.json, so nothing is lost.
    if (auto error = write_list(parked_path(), parked.list, parked.damaged); !error.empty()) return fail(error);
    items.erase(it);
    return written(write_list(pending_path(), items, pending.damaged));
}

Result<json> save_audio(const std::string& id, const std::string& audio_b64) {
    auto bytes = base64_decode(audio_b64);
    if (!bytes) return fail(bytes.error());
    if (!names_a_file(id)) return fail("invalid recording id");
    if (auto replaced = platform::replace_file_atomically(audio_path(id), *bytes); !replaced)
        return fail(replaced.error());
    return json(nullptr);
}

json load_audio(const std::string& id) {
    if (!names_a_file(id)) return nullptr;
    auto bytes = platform::read_regular_file(audio_path(id), kMaxAudioBytes);
    // A file that cannot be read gets the same null as an unusable identifier.
    if (!bytes) return nullptr;
    return base64_encode(*bytes);
}

json drop_audio(const std::string& id) {
    if (names_a_file(id)) {
        std::error_code ec;
        // With the error code given, a missing file does not throw; the answer is null either way.
        fs::remove(audio_path(id), ec);
    }
    return nullptr;
}

}  // namespace tevu::queue
