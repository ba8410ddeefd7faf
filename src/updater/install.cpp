#include "updater/install.hpp"

#include "platform/text.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/config.hpp"
#include "platform/archive_library.hpp"
#include "platform/files.hpp"
#include "platform/handle.hpp"
#include "updater/fetch.hpp"

namespace fs = std::filesystem;

namespace tevu::updater {
namespace {

// Only called once unpack_bundle has opened the library.
const platform::Archive& libarchive() { return **platform::archive_library(); }

void read_free(archive* a) { libarchive().archive_read_free(a); }
void write_free(archive* a) { libarchive().archive_write_free(a); }

using Reader = handle<archive, read_free>;
using Writer = handle<archive, write_free>;

std::string errno_text(const std::string& what) { return what + ": " + std::strerror(errno); }

std::string archive_text(archive* a, const std::string& what) {
    const char* e = libarchive().archive_error_string(a);
    return what + ": " + (e ? e : "unknown error");
}

// A path inside the unpack folder, relative, without "..": the entry's own name
// and hard-link targets.
Result<fs::path> confined_path(const char* name) {
    if (!name || !*name) return fail("bundle entry without a name");
    fs::path p(name);
    if (p.is_absolute()) return fail(std::string("bundle entry with an absolute path: ") + name);
    for (const auto& part : p)
        if (part == "..") return fail(std::string("bundle entry leaves its folder: ") + name);
    return p.lexically_normal();
}

// A symbolic link's target, resolved from the link's own folder, must stay inside.
Status check_symlink(const fs::path& entry, const char* target) {
    if (!target || !*target) return fail("bundle link without a target");
    fs::path t(target);
    if (t.is_absolute()) return fail("bundle link points outside: " + entry.string());
    auto resolved = (entry.parent_path() / t).lexically_normal();
    if (resolved.empty() || *resolved.begin() == "..") return fail("bundle link points outside: " + entry.string());
    return ok();
}

bool is_top(const fs::path& p) { return p.empty() || p == "."; }

Status copy_data(archive* in, archive* out) {
    const void* block;
    size_t size;
    la_int64_t offset;
    for (;;) {
        int rc = libarchive().archive_read_data_block(in, &block, &size, &offset);
        if (rc == ARCHIVE_EOF) return ok();
        if (rc != ARCHIVE_OK) return fail(archive_text(in, "bundle is damaged"));
        if (libarchive().archive_write_data_block(out, block, size, offset) != ARCHIVE_OK)
            return fail(archive_text(out, "cannot write bundle file"));
    }
}

// Follows a link as the system would, one component at a time through the unpacked
// tree, every link met on the way included: the walk may never climb above the root.
// (A lexical check of each target alone passes "l -> ." with "m -> l/..".)
Status link_stays_inside(const fs::path& root, const fs::path& link) {
    std::vector<std::string> at;  // resolved components below root
    std::deque<std::string> rest;
    for (const auto& part : link) rest.push_back(part.string());
    int links = 0;
    while (!rest.empty()) {
        std::string part = std::move(rest.front());
        rest.pop_front();
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (at.empty()) return fail("bundle link points outside: " + link.string());
            at.pop_back();
            continue;
        }
        at.push_back(part);
        fs::path here = root;
        for (const auto& a : at) here /= a;
        struct stat info;
        if (::lstat(here.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) continue;
        if (++links > 40) return fail("bundle links loop: " + link.string());
        std::error_code ec;
        fs::path target = fs::read_symlink(here, ec);
        if (ec || target.empty() || target.is_absolute()) return fail("bundle link points outside: " + link.string());
        at.pop_back();
        std::vector<std::string> parts;
        for (const auto& t : target) parts.push_back(t.string());
        rest.insert(rest.begin(), parts.begin(), parts.end());
    }
    return ok();
}

Status links_stay_inside(const fs::path& root) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (!it->is_symlink(ec)) continue;
        if (auto s = link_stays_inside(root, it->path().lexically_relative(root)); !s) return s;
    }
    if (ec) return fail("cannot read the unpacked bundle: " + ec.message());
    return ok();
}

// The marker of this application's bundle in the folder, as JSON.
Result<nlohmann::json> read_marker(const fs::path& folder) {
    auto not_ours = [&](const std::string& why) {
        return fail(folder.string() + " is not an installed bundle of " + std::string(kBundleId) + ": " + why);
    };
    auto marker = folder / kBundleMarker;
    struct stat info;
    if (::lstat(marker.c_str(), &info) != 0) return not_ours("no " + std::string(kBundleMarker));
    if (!S_ISREG(info.st_mode)) return not_ours(std::string(kBundleMarker) + " is not a file");
    constexpr uint64_t kMarkerLimit = 64 * 1024;
    if (static_cast<uint64_t>(info.st_size) > kMarkerLimit)
        return not_ours(std::string(kBundleMarker) + " is too large");
    auto text = platform::read_regular_file(marker, kMarkerLimit);
    if (!text) return not_ours(std::string(kBundleMarker) + " cannot be read");
    auto doc = platform::parse_json(*text);
    if (!doc || !doc->is_object()) return not_ours(std::string(kBundleMarker) + " is not a JSON object");
    auto id = doc->find("id");
    if (id == doc->end() || !id->is_string() || id->get<std::string>() != kBundleId)
        return not_ours(std::string(kBundleMarker) + " names another bundle");
    return std::move(*doc);
}

// The marker's text member, "" when it has none.
std::string marker_text(const nlohmann::json& marker, const char* name) {
    auto it = marker.find(name);
    return it != marker.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Every file of the bundle by its path in the bundle folder, as its marker lists them
// (member "files"). A marker without the list, as installs made before it had one carry,
// stands for the programs alone.
Result<std::set<std::string>> bundle_files(const nlohmann::json& marker) {
    std::set<std::string> files{std::string(kBundleMarker)};
    auto list = marker.find("files");
    if (list == marker.end()) {
        files.insert({std::string(kExecutableName), "tevu-calendar"});
        return files;
    }
    if (!list->is_array()) return fail(std::string(kBundleMarker) + " lists no files");
    for (const auto& name : *list) {
        auto path = name.is_string() ? confined_path(name.get_ref<const std::string&>().c_str()) : fail("");
        if (!path || is_top(*path) || path->string() != name.get<std::string>())
            return fail(std::string(kBundleMarker) + " lists an unusable file name: " + name.dump());
        files.insert(path->string());
    }
    return files;
}

// What the folder holds beside the bundle's own files, by path (folders with "/"), the
// first few of it; links are not followed.
std::vector<std::string> foreign_entries(const fs::path& folder, const std::set<std::string>& own) {
    constexpr size_t kNamed = 5;
    constexpr size_t kMostEntries = 10000;  // no bundle holds more; the walk stops there
    std::set<std::string> own_folders;
    for (const auto& file : own)
        for (auto up = fs::path(file).parent_path(); !up.empty(); up = up.parent_path()) own_folders.insert(up);
    std::vector<std::string> foreign;
    std::error_code ec;
    size_t seen = 0;
    fs::recursive_directory_iterator it(folder, ec), end;
    for (; !ec && it != end && foreign.size() < kNamed; it.increment(ec)) {
        if (++seen > kMostEntries) {
            foreign.push_back("more than " + std::to_string(kMostEntries) + " entries");
            return foreign;
        }
        const std::string name = it->path().lexically_relative(folder).string();
        std::error_code ignored;
        if (it->symlink_status(ignored).type() == fs::file_type::directory) {
            if (own_folders.contains(name)) continue;
            foreign.push_back(name + "/");
            it.disable_recursion_pending();
        } else if (!own.contains(name)) {
            foreign.push_back(name);
        }
    }
    if (ec) foreign.push_back("(unreadable: " + ec.message() + ")");
    return foreign;
}

// The folder the bundle's files are in: the unpacked tree itself, or the one folder it
// holds (a release packed as tevu-desktop-<version>/...).
fs::path bundle_root(const fs::path& tree) {
    std::error_code ec;
    fs::directory_iterator it(tree, ec), end;
    if (ec || it == end) return tree;
    const fs::path first = it->path();
    std::error_code ignored;
    const bool folder = it->symlink_status(ignored).type() == fs::file_type::directory;
    if (it.increment(ec); ec || it != end || !folder) return tree;
    return first;
}

}  // namespace

Status check_bundle(const fs::path& folder) {
    auto marker = read_marker(folder);
    if (!marker) return Error{marker.error()};
    auto own = bundle_files(*marker);
    if (!own)
        return fail(folder.string() + " is not an installed bundle of " + std::string(kBundleId) + ": " + own.error());
    // The swap replaces the whole folder: whatever else is in it would be lost.
    auto foreign = foreign_entries(folder, *own);
    if (foreign.empty()) return ok();
    std::string names;
    for (const auto& name : foreign) names += (names.empty() ? "" : ", ") + name;
    return fail(folder.string() + " holds files that are not the app\u2019s own: " + names);
}

Status unpack_bundle(const fs::path& archive, const fs::path& into) {
    auto library = platform::archive_library();
    if (!library) return Error{library.error()};
    const platform::Archive& lib = **library;
    Reader in(lib.archive_read_new());
    Writer out(lib.archive_write_disk_new());
    if (!in || !out) return fail("out of memory");
    lib.archive_read_support_filter_gzip(in.get());
    lib.archive_read_support_format_tar(in.get());
    // Owners are not restored, and without ARCHIVE_EXTRACT_PERM set-id bits are dropped.
    lib.archive_write_disk_set_options(
        out.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT);
    if (lib.archive_read_open_filename(in.get(), archive.c_str(), 64 * 1024) != ARCHIVE_OK)
        return fail(archive_text(in.get(), "bundle is not a tar.gz archive"));

    archive_entry* entry;
    int entries = 0;
    for (;;) {
        int rc = lib.archive_read_next_header(in.get(), &entry);
        if (rc == ARCHIVE_EOF) break;
        if (rc != ARCHIVE_OK) return fail(archive_text(in.get(), "bundle is damaged"));
        if (stop_requested()) return fail("update stopped");
        auto path = confined_path(lib.archive_entry_pathname(entry));
        if (!path) return Error{path.error()};
        if (is_top(*path)) continue;  // the "." of the folder itself

        if (const char* link = lib.archive_entry_hardlink(entry)) {
            auto target = confined_path(link);
            if (!target) return Error{target.error()};
            if (is_top(*target)) return fail("bundle link points outside: " + path->string());
            lib.archive_entry_set_hardlink(entry, (into / *target).c_str());
        } else {
            switch (lib.archive_entry_filetype(entry)) {
                case AE_IFREG:
                case AE_IFDIR:
                    break;
                case AE_IFLNK:
                    if (auto s = check_symlink(*path, lib.archive_entry_symlink(entry)); !s) return s;
                    break;
                default:
                    return fail("bundle entry of an unsupported type: " + path->string());
            }
        }
        lib.archive_entry_set_pathname(entry, (into / *path).c_str());
        if (lib.archive_write_header(out.get(), entry) != ARCHIVE_OK)
            return fail(archive_text(out.get(), "cannot unpack " + path->string()));
        if (lib.archive_entry_size(entry) > 0)
            if (auto s = copy_data(in.get(), out.get()); !s) return s;
        if (lib.archive_write_finish_entry(out.get()) != ARCHIVE_OK)
            return fail(archive_text(out.get(), "cannot unpack " + path->string()));
        ++entries;
    }
    if (lib.archive_write_close(out.get()) != ARCHIVE_OK)
        return fail(archive_text(out.get(), "cannot finish unpacking"));
    if (entries == 0) return fail("bundle is empty");
    return links_stay_inside(into);
}

namespace {

constexpr std::string_view kStagingMark = ".update-";

// Older than the longest download an update allows, with room to unpack.
constexpr auto kUnnamedStagingAge = 2 * kBundleLimits.timeout;

// Whether a staging folder of ours (the part of its name after ".update-") is owned by
// no running update.
bool stale_staging(const fs::path& folder, std::string_view suffix) {
    constexpr size_t kRandom = 6;  // mkdtemp's XXXXXX
    const size_t dash = suffix.find('-');
    if (dash != std::string_view::npos && suffix.size() == dash + 1 + kRandom)
        if (const auto pid = platform::name_number(suffix.substr(0, dash)))
            return *pid != ::getpid() && platform::process_gone(*pid);
    if (suffix.size() != kRandom) return false;
    std::error_code ec;
    const auto changed = fs::last_write_time(folder, ec);
    return !ec && fs::file_time_type::clock::now() - changed > kUnnamedStagingAge;
}

}  // namespace

void sweep_stale_staging(const fs::path& install_dir) {
    std::error_code ec;
    const auto target = fs::canonical(install_dir, ec);
    if (ec) return;
    const std::string prefix = "." + target.filename().string() + std::string(kStagingMark);
    for (fs::directory_iterator it(target.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::error_code ignored;
        if (!name.starts_with(prefix) || !it->is_directory(ignored) || it->is_symlink(ignored)) continue;
        if (stale_staging(it->path(), std::string_view(name).substr(prefix.size())))
            fs::remove_all(it->path(), ignored);
    }
}

Result<Staging> Staging::begin(const fs::path& install_dir) {
    auto in_progress = std::make_unique<UpdateInProgress>();
    std::error_code ec;
    // A real path, so that the unpacker's link checks see no link in the prefix.
    auto target = fs::canonical(install_dir, ec);
    if (ec) return fail("install folder not found: " + install_dir.string());
    struct stat info;
    if (::stat(target.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return fail("install folder is not a folder: " + target.string());
    if (auto s = check_bundle(target); !s) return Error{s.error()};
    // Named by this process, so that a later run can tell when its owner is gone.
    auto pattern = (target.parent_path() / ("." + target.filename().string() + std::string(kStagingMark) +
                                            std::to_string(::getpid()) + "-XXXXXX"))
                       .string();
    if (!::mkdtemp(pattern.data())) return fail(errno_text("cannot create a folder beside the install folder"));
    return Staging(std::move(in_progress), target, fs::path(pattern), info.st_mode & 07777);
}

Staging::Staging(std::unique_ptr<UpdateInProgress> in_progress, fs::path target, fs::path folder, mode_t mode)
    : in_progress_(std::move(in_progress)), target_(std::move(target)), folder_(std::move(folder)), mode_(mode) {}

Staging::Staging(Staging&& other) noexcept
    : in_progress_(std::move(other.in_progress_)),
      target_(std::move(other.target_)),
      folder_(std::exchange(other.folder_, {})),
      mode_(other.mode_) {}

Staging::~Staging() {
    std::error_code ec;
    if (!folder_.empty()) fs::remove_all(folder_, ec);
}

Status Staging::install(std::string_view version, std::string_view platform) {
    auto tree = folder_ / "tree";
    if (::mkdir(tree.c_str(), 0700) != 0) return fail(errno_text("cannot create the unpack folder"));
    if (auto s = unpack_bundle(archive(), tree); !s) return s;
    const fs::path root = bundle_root(tree);
    auto marker = read_marker(root);
    if (!marker) return fail("bundle carries no marker: " + marker.error());
    // Its programs take themselves for the release the marker names: any other than the
    // signed one would be found older again, and installed again, at every start.
    if (marker_text(*marker, "version") != version || marker_text(*marker, "platform") != platform)
        return fail("bundle marker names " + marker_text(*marker, "version") + " " + marker_text(*marker, "platform") +
                    ", not the signed " + std::string(version) + " " + std::string(platform));
    // Installed, it must pass for the app's own folder at the next update.
    if (auto s = check_bundle(root); !s) return fail("bundle marker does not list all it holds: " + s.error());
    struct stat exe;
    if (::stat((root / kExecutableName).c_str(), &exe) != 0 || !S_ISREG(exe.st_mode) || !(exe.st_mode & S_IXUSR))
        return fail("bundle holds no executable " + std::string(kExecutableName));
    if (::chmod(root.c_str(), mode_) != 0) return fail(errno_text("cannot set the new folder's permissions"));
    // Files of the user's may have come into the install folder during the download.
    if (auto s = check_bundle(target_); !s) return s;
    if (stop_requested()) return fail("update stopped");

    // One atomic exchange where the file system offers it; otherwise move the old
    // folder aside first and put it back if the new one cannot take its place. The
    // old version ends up inside the staging folder, which goes with it.
    if (::renameat2(AT_FDCWD, root.c_str(), AT_FDCWD, target_.c_str(), RENAME_EXCHANGE) == 0) return ok();
    if (errno != EINVAL && errno != ENOSYS) return fail(errno_text("cannot swap in the new version"));
    auto aside = folder_ / "old";
    if (::rename(target_.c_str(), aside.c_str()) != 0) return fail(errno_text("cannot move the old version aside"));
    if (::rename(root.c_str(), target_.c_str()) != 0) {
        auto err = errno_text("cannot move the new version in");
        ::rename(aside.c_str(), target_.c_str());
        return fail(err);
    }
    return ok();
}

Status install_bundle(std::string_view tar_gz, const fs::path& install_dir, std::string_view version,
                      std::string_view platform) {
    auto staging = Staging::begin(install_dir);
    if (!staging) return Error{staging.error()};
    int fd = ::open(staging->archive().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return fail(errno_text("cannot write the bundle"));
    auto written = platform::write_all(fd, tar_gz);
    if (::close(fd) != 0 && written) return fail(errno_text("cannot write the bundle"));
    if (!written) return fail("cannot write the bundle: " + written.error());
    return staging->install(version, platform);
}

}  // namespace tevu::updater
