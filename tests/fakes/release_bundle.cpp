/*
 * Packs archives in memory or through tar, lays out small app folders on disk, and reads folders
 * back as maps that can be compared. Making an app ends by writing its marker, which records the
 * files present at that moment, so files added later need mark_bundle again. The packers hand back
 * the archive's bytes as a string and leave no archive file behind. The last function runs a
 * callback under reduced rights and passes on its yes or no.
 */
#include "tests/fakes/release_bundle.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "config/config.hpp"
#include "tests/fakes/release_keys.hpp"
#include "updater/manifest.hpp"

namespace fs = std::filesystem;

namespace tevu::fakes {

std::string make_tar_gz(const std::vector<BundleEntry>& entries) {
    archive* a = archive_write_new();
    archive_write_add_filter_gzip(a);
    archive_write_set_format_pax_restricted(a);
    std::string out;
    // libarchive hands its compressed output to this callback piece by piece, with &out as the
    // client data; returning n reports the whole piece as taken.
    archive_write_open(
        a, &out, nullptr,
        [](archive*, void* buf, const void* data, size_t n) -> la_ssize_t {
            static_cast<std::string*>(buf)->append(static_cast<const char*>(data), n);
            return static_cast<la_ssize_t>(n);
        },
        nullptr);
    for (const auto& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.path.c_str());
        archive_entry_set_perm(entry, e.mode);
        switch (e.kind) {
            case BundleEntry::file:
                archive_entry_set_filetype(entry, AE_IFREG);
                // The size belongs to the tar header, which precedes the contents, so it must be
                // set before archive_write_header.
                archive_entry_set_size(entry, static_cast<la_int64_t>(e.data.size()));
                break;
            case BundleEntry::folder:
                archive_entry_set_filetype(entry, AE_IFDIR);
                break;
            case BundleEntry::symlink:
                archive_entry_set_filetype(entry, AE_IFLNK);
                archive_entry_set_symlink(entry, e.data.c_str());
                break;
            case BundleEntry::hardlink:
                // A hard link is a regular entry that names another path: it gets no size and no
                // contents of its own.
                archive_entry_set_filetype(entry, AE_IFREG);
                archive_entry_set_hardlink(entry, e.data.c_str());
                break;
            case BundleEntry::fifo:
                archive_entry_set_filetype(entry, AE_IFIFO);
                break;
        }
        archive_write_header(a, entry);
        if (e.kind == BundleEntry::file) archive_write_data(a, e.data.data(), e.data.size());
        archive_entry_free(entry);
    }
    // Closing flushes the gzip stream and the end of the archive through the callback, so out is
    // complete only after this.
    archive_write_close(a);
    archive_write_free(a);
    return out;
}

std::string tar_gz_of_folder(const fs::path& folder) {
    std::string out;
    // Packing "." from inside the folder keeps the folder's own name out of the entry paths.
    if (run_program({"tar", "-C", folder.string(), "-czf", "-", "."}, &out) != 0)
        throw std::runtime_error("tar failed for " + folder.string());
    return out;
}

std::map<std::string, std::string> list_folder(const fs::path& root, Modes modes) {
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        // symlink_status looks at the link itself, so a link is listed as a link even when its
        // target is missing.
        auto st = it->symlink_status();
        std::string v;
        // Both numbers are decimal: a file of mode 0644 shows 420, one of mode 0755 shows 493.
        if (modes == Modes::keep)
            v = std::to_string(static_cast<int>(st.type())) + ":" + std::to_string(static_cast<int>(st.permissions())) +
                ":";
        if (fs::is_symlink(st))
            v += "-> " + fs::read_symlink(it->path()).string();
        else
            v += fs::is_regular_file(st) ? read_file(it->path()) : "/";
        out[fs::relative(it->path(), root).string()] = v;
    }
    return out;
}

void make_fake_app(const fs::path& folder, const std::string& tag) {
    fs::create_directories(folder / "helper");
    // The tag is written into the script now, while $* and the marker's path are expanded at each
    // run. Started with --x, the app tagged 0.3.7 appends the line "0.3.7 --x".
    write_file(folder / "tevu-desktop", "#!/bin/sh\necho \"" + tag + " $*\" >> \"$TEVU_TEST_MARKER\"\n");
    fs::permissions(folder / "tevu-desktop", fs::perms(0755));
    write_file(folder / "version", tag);
    write_file(folder / "helper" / "tevu-calendar", "#!/bin/sh\n");
    fs::permissions(folder / "helper" / "tevu-calendar", fs::perms(0755));
    // Must come last, since it lists what is on disk: in a fresh folder tevu-desktop, version and
    // helper/tevu-calendar, plus bundle.json itself.
    mark_bundle(folder, tag);
}

void mark_bundle(const fs::path& folder, const std::string& version) {
    // bundle.json is entered by hand and skipped in the walk, so it is listed once whether or not
    // an older marker exists.
    nlohmann::json files = nlohmann::json::array({"bundle.json"});
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (!e.is_directory() && e.path().filename() != "bundle.json")
            files.push_back(e.path().lexically_relative(folder).string());
    write_file(
        folder / "bundle.json",
        nlohmann::json{{"id", kBundleId}, {"version", version}, {"platform", updater::kPlatform}, {"files", files}}
            .dump());
}

bool without_write_access(const fs::path& folder, const std::function<bool()>& fn) {
    if (::geteuid() != 0) {
        auto mode = fs::status(folder).permissions();
        fs::permissions(folder, fs::perms(0555));
        bool answer = fn();
        fs::permissions(folder, mode);
        return answer;
    }
    fs::permissions(folder, fs::perms(0755));  // readable for nobody, writable by root only
    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // The group goes first: once the user is no longer root, the process may not change its
        // group. Exit code 2 marks this failure, apart from fn's 0 and 1.
        if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(2);
        ::_exit(fn() ? 0 : 1);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {}
    // A crash or a code above 1 is no answer from fn, so it throws instead of passing for false.
    if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) throw std::runtime_error("unprivileged child failed");
    return WEXITSTATUS(status) == 0;
}

}  // namespace tevu::fakes
