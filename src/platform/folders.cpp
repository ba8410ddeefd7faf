/*
 * Finds the application's data folder and its executable, and keeps the data folder private to the
 * user. make_private_dir sets modes while creating folders, and tighten_data_folder walks an
 * existing tree and corrects them through set_mode. resources_dir builds on the cached
 * executable_path, so whichever is called first fixes the answer for the life of the process.
 */
#include "platform/folders.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <system_error>

#include "config/config.hpp"

namespace tevu::platform {

std::optional<std::filesystem::path> app_support_dir() {
    const char* data = std::getenv("XDG_DATA_HOME");
    // A relative or empty value is passed over in favour of HOME.
    if (data && *data == '/') return std::filesystem::path(data) / kBundleId;
    const char* home = std::getenv("HOME");
    if (!home) return std::nullopt;
    return std::filesystem::path(home) / ".local/share" / kBundleId;
}

void make_private_dir(const std::filesystem::path& dir) {
    std::filesystem::path at;
    for (const auto& part : dir) {
        at /= part;
        // mkdir fails on a folder that exists, so parents already there keep their mode. The chmod
        // restores bits the umask took from a new one.
        if (::mkdir(at.c_str(), 0700) == 0) ::chmod(at.c_str(), 0700);
    }
    struct stat st {};
    // lstat, so that a link standing in the folder's place is left alone.
    if (::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & 07777) != 0700)
        ::chmod(dir.c_str(), 0700);
}

namespace {

// Without following a link that may have taken the entry's place since it was looked at.
void set_mode(const std::filesystem::path& path, const std::filesystem::file_status& status) {
    mode_t mode;
    if (std::filesystem::is_directory(status))
        mode = 0700;
    else if (std::filesystem::is_regular_file(status))
        mode = 0600;
    else
        return;
    if ((static_cast<mode_t>(status.permissions()) & 07777) != mode)
        ::fchmodat(AT_FDCWD, path.c_str(), mode, AT_SYMLINK_NOFOLLOW);
}

}  // namespace

void tighten_data_folder() {
    const auto dir = app_support_dir();
    if (!dir) return;
    std::error_code ec;
    const auto top = std::filesystem::symlink_status(*dir, ec);
    if (ec || !std::filesystem::is_directory(top)) return;
    set_mode(*dir, top);
    // Links to folders are not descended into: the walk stays inside the data folder.
    for (std::filesystem::recursive_directory_iterator it(*dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code ignored;
        // An entry whose status cannot be read is neither folder nor regular file, so set_mode
        // skips it.
        set_mode(it->path(), it->symlink_status(ignored));
    }
}

const std::optional<std::filesystem::path>& executable_path() {
    static const std::optional<std::filesystem::path> exe = []() -> std::optional<std::filesystem::path> {
        std::error_code ec;
        auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
        // A failure is cached as well and not tried again.
        if (ec) return std::nullopt;
        return path;
    }();
    return exe;
}

std::optional<std::filesystem::path> resources_dir() {
    const auto& exe = executable_path();
    if (!exe) return std::nullopt;
    return exe->parent_path();
}

}  // namespace tevu::platform
