/*
 * Reports panics and diagnostics to panic.log, and panics to standard error as well. panic throws
 * a Panic whose text already holds the location; panic_text_of turns a caught exception back into
 * text, and panic_hook writes it out. die_of does both and ends the process, and
 * install_panic_hook makes it the terminate handler. Logging is best effort: a log that cannot be
 * opened is skipped silently.
 */
#include "platform/diag_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "platform/files.hpp"
#include "platform/folders.hpp"

namespace tevu {
namespace {

using platform::unix_seconds;
using platform::write_all;

// Opens panic.log for appending, private to the user whatever the umask; -1 on failure.
int open_private(const std::filesystem::path& path) {
    // The mode given here applies only to a new file and the umask can narrow it, so the mode is
    // checked and set again below.
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    struct stat st {};
    if (fd >= 0 && ::fstat(fd, &st) == 0 && (st.st_mode & 07777) != 0600) ::fchmod(fd, 0600);
    return fd;
}

// Makes the folder (errors ignored) and opens panic.log; -1 on failure. A log past its
// limit is first moved to panic.log.1, unless another writer has just done so (the name
// then holds a new file).
int open_log() {
    auto dir = platform::app_support_dir();
    if (!dir) return -1;
    platform::make_private_dir(*dir);
    const auto path = *dir / "panic.log";
    int fd = open_private(path);
    struct stat opened {};
    // If the size cannot be read, the log is used as it is rather than losing the message.
    if (fd < 0 || ::fstat(fd, &opened) != 0 || static_cast<std::uintmax_t>(opened.st_size) < kDiagLogLimit) return fd;
    struct stat named {};
    // Same inode and device mean the name still leads to the full file. Without this check a
    // second writer would move the new log over the old one just saved.
    if (::stat(path.c_str(), &named) == 0 && named.st_ino == opened.st_ino && named.st_dev == opened.st_dev) {
        auto old = path;
        old += ".1";
        ::rename(path.c_str(), old.c_str());
    }
    ::close(fd);
    // The closed descriptor belonged to the full file, so the name is opened again whoever did the
    // move.
    return open_private(path);
}

}  // namespace

void log_diag(std::string_view message) {
    std::string line = "[" + std::to_string(unix_seconds()) + "] ";
    line += message;
    line += '\n';
    int fd = open_log();
    if (fd < 0) return;
    (void)write_all(fd, line);
    ::close(fd);
}

void log_eventkit_failure(std::string_view context, std::string_view failure) {
    std::string secs = std::to_string(unix_seconds());
    int fd = open_log();
    if (fd < 0) return;
    // Written piece by piece, so context and failure are not copied into a joined line.
    for (std::string_view piece : {std::string_view("["), std::string_view(secs), std::string_view("] eventkit "),
                                   context, std::string_view(": "), failure, std::string_view("\n")})
        if (!write_all(fd, piece)) break;
    ::close(fd);
}

std::string panic_text(std::string_view message, const std::source_location& where) {
    std::string text = "panicked at ";
    text += where.file_name();
    text += ":" + std::to_string(where.line()) + ":" + std::to_string(where.column());
    if (!message.empty()) {
        text += ":\n";
        text += message;
    }
    return text;
}

void panic(std::string_view message, std::source_location where) { throw Panic(panic_text(message, where)); }

// Standard error comes first, so the report does not depend on the log file.
void panic_hook(std::string_view text) {
    std::string line = "tevu panic: ";
    line += text;
    line += '\n';
    (void)write_all(STDERR_FILENO, line);
    log_diag(text);
}

std::string panic_text_of(std::exception_ptr error) {
    // Null when terminate was called with no exception in flight.
    if (!error) return "panicked at an unknown location";
    try {
        std::rethrow_exception(error);
    } catch (const Panic& p) {
        return p.what();
    } catch (const std::exception& e) {
        return std::string("panicked at an unknown location:\n") + e.what();
    } catch (...) {
        return "panicked at an unknown location:\nunknown exception";
    }
}

void die_of(std::exception_ptr error) {
    panic_hook(panic_text_of(error));
    // Ends at once, without running destructors or atexit handlers.
    std::_Exit(101);
}

void install_panic_hook() {
    std::set_terminate([] { die_of(std::current_exception()); });
}

}  // namespace tevu
