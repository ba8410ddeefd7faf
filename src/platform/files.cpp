/*
 * Turns raw descriptor calls into whole-file operations that either finish or give back one error
 * text. Both write_all overloads run through write_whole, which loops over short writes and, when
 * given a deadline, waits in wait_ready before each attempt. replace_file_atomically builds on
 * that: it fills a temporary beside the target, syncs it and renames it over the old file.
 * Temporaries left by a killed writer are known by their name alone, so the format made in
 * temporary_beside and the parsing in is_stale_temporary must change together.
 */
#include "platform/files.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>

namespace tevu::platform {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

bool wait_ready(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        // Rounded up, so that a remainder of 0.4 ms still waits 1 ms instead of counting as
        // passed.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd p{fd, events, 0};
        // The cap keeps the value within an int. A longer wait goes round the loop and works out
        // the rest anew.
        const int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 60'000)));
        if (n > 0) return true;
        if (n < 0 && errno != EINTR) return true;
    }
}

namespace {

// Without a deadline the descriptor blocks, and EAGAIN is an error like any other.
Status write_whole(int fd, std::string_view data, const Clock::time_point* deadline, bool* late) {
    while (!data.empty()) {
        if (deadline && !wait_ready(fd, POLLOUT, *deadline)) {
            *late = true;
            return ok();
        }
        ssize_t n = ::write(fd, data.data(), data.size());
        // With a deadline, EAGAIN leads back to wait_ready, so the loop sleeps there rather than
        // spinning.
        if (n < 0 && (errno == EINTR || (deadline && errno == EAGAIN))) continue;
        if (n < 0) return fail(std::strerror(errno));
        if (n == 0) return fail("failed to write whole buffer");
        // A short write is normal: if 4 of 10 bytes were taken, the next round offers the other 6.
        data.remove_prefix(static_cast<size_t>(n));
    }
    return ok();
}

}  // namespace

Status write_all(int fd, std::string_view data) { return write_whole(fd, data, nullptr, nullptr); }

// `late` is only ever set to true here, so the caller clears it first.
Status write_all(int fd, std::string_view data, Clock::time_point deadline, bool& late) {
    return write_whole(fd, data, &deadline, &late);
}

void write_error_line(std::string_view text) {
    std::string line(text);
    line += '\n';
    (void)write_all(STDERR_FILENO, line);
}

namespace {

// A rename lives in the folder, so the folder is synced too. Errors are dropped: the new file is
// already in place by then.
void fsync_dir(const fs::path& dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

constexpr std::string_view kTemporaryMark = ".tmp-";

// "<name>.tmp-<pid>-<n>"
fs::path temporary_beside(const fs::path& path, uint64_t n) {
    // Appending with += extends the file name, where / would add a path component: "a.json" in
    // process 812 becomes "a.json.tmp-812-0".
    fs::path tmp = path;
    tmp += std::string(kTemporaryMark) + std::to_string(::getpid()) + "-" + std::to_string(n);
    return tmp;
}

bool is_stale_temporary(const std::string& name) {
    // The last mark counts, as the target's own name may contain one. "a.json.tmp-812-0" leaves
    // "812-0", hence process 812 and serial 0; both must be plain numbers, or the file is not ours
    // to remove.
    size_t at = name.rfind(kTemporaryMark);
    if (at == std::string::npos) return false;
    std::string_view rest(name);
    rest.remove_prefix(at + kTemporaryMark.size());
    size_t dash = rest.find('-');
    if (dash == std::string_view::npos) return false;
    const auto pid = name_number(rest.substr(0, dash));
    if (!pid || !name_number(rest.substr(dash + 1))) return false;
    // A live writer in another process may still rename its file into place.
    return *pid == ::getpid() || process_gone(*pid);
}

}  // namespace

std::optional<long> name_number(std::string_view text) {
    // At most 11 digits, which a 64-bit long holds, so std::stol has nothing to throw about.
    if (text.empty() || text.size() >= 12 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return std::stol(std::string(text));
}

// Signal 0 is not delivered, only checked. EPERM means the process exists under another user, so
// ESRCH alone counts as gone.
bool process_gone(long pid) { return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH; }

Status replace_file_atomically(const fs::path& path, std::string_view bytes) {
    // Writers may overlap inside one process, so each gets its own temporary name;
    // the last rename wins.
    static std::atomic<uint64_t> serial{0};
    fs::path tmp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        tmp = temporary_beside(path, serial++);
        // O_EXCL refuses a name that exists, such as one left by an earlier process with the same
        // id; the next serial is then tried. Any other error ends the attempt at once.
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) return fail(std::strerror(errno));
    }
    if (fd < 0) return fail(std::strerror(EEXIST));
    std::string error;
    // Private whatever the umask, which may also have taken the owner's bits.
    if (::fchmod(fd, 0600) != 0)
        error = std::strerror(errno);
    else if (auto written = write_all(fd, bytes); !written)
        error = written.error();
    else if (::fsync(fd) != 0)
        error = std::strerror(errno);
    // Closed on success and failure alike. A late write error can surface here, but it must not
    // hide an earlier one.
    if (::close(fd) != 0 && error.empty()) error = std::strerror(errno);
    // Only after the sync: renamed earlier, a crash could leave the name pointing at a file
    // without its contents.
    if (error.empty() && ::rename(tmp.c_str(), path.c_str()) != 0) error = std::strerror(errno);
    if (!error.empty()) {
        ::unlink(tmp.c_str());
        return fail(error);
    }
    fsync_dir(path.parent_path());
    return ok();
}

void remove_stale_temporaries(const fs::path& dir) {
    std::error_code ec;
    // Looks at this folder only, not below it. A folder that cannot be opened sets ec and ends the
    // loop; a file that cannot be removed does not stop the rest.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code ignored;
        if (is_stale_temporary(it->path().filename().string())) fs::remove(it->path(), ignored);
    }
}

std::optional<std::string> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream ss;
    ss << in.rdbuf();
    // Asks `in`, not `ss`: an empty file sets the fail bit on `ss`, yet is a good read of an empty
    // string.
    if (in.bad()) return std::nullopt;
    return ss.str();
}

std::optional<std::string> read_regular_file(const fs::path& path, uint64_t limit) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::optional<std::string> text;
    struct stat st {};
    // Checks the open descriptor rather than the path, so the file examined is the one that is
    // read.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0 && static_cast<uint64_t>(st.st_size) <= limit) {
        std::string buffer;
        char chunk[65536];
        while (true) {
            ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            // Counted again while reading, since the file may grow after fstat. With a limit of
            // 100000, a chunk of 65536 and then one of 34465 make 100001, and nothing is returned.
            if (n < 0 || buffer.size() + static_cast<size_t>(n) > limit) break;
            if (n == 0) {
                text = std::move(buffer);
                break;
            }
            buffer.append(chunk, static_cast<size_t>(n));
        }
    }
    ::close(fd);
    return text;
}

std::string keep_damaged_aside(const fs::path& path) {
    std::string base = path.filename().string() + ".damaged-" + std::to_string(unix_seconds());
    std::error_code ec;
    for (int n = 0; n < 1000; ++n) {
        fs::path aside = path.parent_path() / (n == 0 ? base : base + "-" + std::to_string(n));
        // rename would replace an existing file, so a taken name is passed over. The link itself
        // is looked at, so a dangling one counts as taken too.
        if (fs::exists(fs::symlink_status(aside, ec))) continue;
        if (::rename(path.c_str(), aside.c_str()) != 0 && errno != ENOENT) return std::strerror(errno);
        return {};
    }
    return std::strerror(EEXIST);
}

uint64_t unix_seconds() {
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    return secs.count() < 0 ? 0 : static_cast<uint64_t>(secs.count());
}

}  // namespace tevu::platform
