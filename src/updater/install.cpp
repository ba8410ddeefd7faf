#include "updater/install.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

namespace fs = std::filesystem;

namespace tevu::updater {
namespace {

struct ReaderFree {
    void operator()(archive* a) const { archive_read_free(a); }
};
struct WriterFree {
    void operator()(archive* a) const { archive_write_free(a); }
};
using Reader = std::unique_ptr<archive, ReaderFree>;
using Writer = std::unique_ptr<archive, WriterFree>;

std::string errno_text(const std::string& what) { return what + ": " + std::strerror(errno); }

std::string archive_text(archive* a, const std::string& what) {
    const char* e = archive_error_string(a);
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
        int rc = archive_read_data_block(in, &block, &size, &offset);
        if (rc == ARCHIVE_EOF) return ok();
        if (rc != ARCHIVE_OK) return fail(archive_text(in, "bundle is damaged"));
        if (archive_write_data_block(out, block, size, offset) != ARCHIVE_OK)
            return fail(archive_text(out, "cannot write bundle file"));
    }
}

}  // namespace

Status unpack_bundle(std::string_view tar_gz, const fs::path& into) {
    Reader in(archive_read_new());
    Writer out(archive_write_disk_new());
    if (!in || !out) return fail("out of memory");
    archive_read_support_filter_gzip(in.get());
    archive_read_support_format_tar(in.get());
    // Owners are not restored, and without ARCHIVE_EXTRACT_PERM set-id bits are dropped.
    archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                  ARCHIVE_EXTRACT_SECURE_NODOTDOT);
    if (archive_read_open_memory(in.get(), tar_gz.data(), tar_gz.size()) != ARCHIVE_OK)
        return fail(archive_text(in.get(), "bundle is not a tar.gz archive"));

    archive_entry* entry;
    int entries = 0;
    for (;;) {
        int rc = archive_read_next_header(in.get(), &entry);
        if (rc == ARCHIVE_EOF) break;
        if (rc != ARCHIVE_OK) return fail(archive_text(in.get(), "bundle is damaged"));
        auto path = confined_path(archive_entry_pathname(entry));
        if (!path) return Error{path.error()};
        if (is_top(*path)) continue;  // the "." of the folder itself

        if (const char* link = archive_entry_hardlink(entry)) {
            auto target = confined_path(link);
            if (!target) return Error{target.error()};
            if (is_top(*target)) return fail("bundle link points outside: " + path->string());
            archive_entry_set_hardlink(entry, (into / *target).c_str());
        } else {
            switch (archive_entry_filetype(entry)) {
                case AE_IFREG:
                case AE_IFDIR:
                    break;
                case AE_IFLNK:
                    if (auto s = check_symlink(*path, archive_entry_symlink(entry)); !s) return s;
                    break;
                default:
                    return fail("bundle entry of an unsupported type: " + path->string());
            }
        }
        archive_entry_set_pathname(entry, (into / *path).c_str());
        if (archive_write_header(out.get(), entry) != ARCHIVE_OK)
            return fail(archive_text(out.get(), "cannot unpack " + path->string()));
        if (archive_entry_size(entry) > 0)
            if (auto s = copy_data(in.get(), out.get()); !s) return s;
        if (archive_write_finish_entry(out.get()) != ARCHIVE_OK)
            return fail(archive_text(out.get(), "cannot unpack " + path->string()));
        ++entries;
    }
    if (archive_write_close(out.get()) != ARCHIVE_OK) return fail(archive_text(out.get(), "cannot finish unpacking"));
    if (entries == 0) return fail("bundle is empty");
    return ok();
}

Status install_bundle(std::string_view tar_gz, const fs::path& install_dir) {
    std::error_code ec;
    // A real path, so that the unpacker's link checks see no link in the prefix.
    auto target = fs::canonical(install_dir, ec);
    if (ec) return fail("install folder not found: " + install_dir.string());
    struct stat old_info;
    if (::stat(target.c_str(), &old_info) != 0 || !S_ISDIR(old_info.st_mode))
        return fail("install folder is not a folder: " + target.string());

    auto pattern = (target.parent_path() / ("." + target.filename().string() + ".update-XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) return fail(errno_text("cannot create a folder beside the install folder"));
    fs::path staging(pattern);
    auto discard = [&](Status s) {
        fs::remove_all(staging, ec);
        return s;
    };

    if (auto s = unpack_bundle(tar_gz, staging); !s) return discard(s);
    struct stat exe;
    if (::stat((staging / kExecutableName).c_str(), &exe) != 0 || !S_ISREG(exe.st_mode) || !(exe.st_mode & S_IXUSR))
        return discard(fail("bundle holds no executable " + std::string(kExecutableName)));
    if (::chmod(staging.c_str(), old_info.st_mode & 07777) != 0)
        return discard(fail(errno_text("cannot set the new folder's permissions")));

    // One atomic exchange where the file system offers it; otherwise move the old
    // folder aside first and put it back if the new one cannot take its place.
    if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
        fs::remove_all(staging, ec);
        return ok();
    }
    if (errno != EINVAL && errno != ENOSYS) return discard(fail(errno_text("cannot swap in the new version")));
    auto aside_pattern = (target.parent_path() / ("." + target.filename().string() + ".old-XXXXXX")).string();
    if (!::mkdtemp(aside_pattern.data())) return discard(fail(errno_text("cannot move the old version aside")));
    fs::path aside(aside_pattern);
    if (::rename(target.c_str(), aside.c_str()) != 0) {
        fs::remove(aside, ec);
        return discard(fail(errno_text("cannot move the old version aside")));
    }
    if (::rename(staging.c_str(), target.c_str()) != 0) {
        auto err = errno_text("cannot move the new version in");
        ::rename(aside.c_str(), target.c_str());
        return discard(fail(err));
    }
    fs::remove_all(aside, ec);
    return ok();
}

}  // namespace tevu::updater
