/*
 * Runs the helper program for one request and turns what it prints into JSON. run_helper fixes the
 * deadline, finds the program, connects it through two pipes, writes the input, closes that end,
 * reads until end of file and then collects the exit status. One deadline covers both the write
 * and the read, and the `late` flag carries its expiry to the kill. The pipe ends live in Fd
 * objects, so an early return closes whatever is still open.
 */
#include "eventkit/runner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "platform/files.hpp"
#include "platform/spawn.hpp"
#include "platform/text.hpp"

namespace tevu::eventkit {
namespace {
using nlohmann::json;

std::string errno_text(int err) { return std::strerror(err); }

// Owns one descriptor; -1 means none, since 0 is a valid number. Copying is deleted because two
// owners would close the same number twice, the second time perhaps hitting a descriptor opened in
// between.
struct Fd {
    int fd = -1;
    Fd() = default;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    void reset() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

// Close-on-exec, so a helper started by another thread at the same moment never
// inherits our end of a pipe (which would keep our helper's input open forever).
bool make_pipe(Fd& read_end, Fd& write_end) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    read_end.fd = fds[0];
    write_end.fd = fds[1];
    return true;
}

// Existence is the only test. stat follows links, so a dangling link is passed over and the next
// place is tried.
std::optional<std::filesystem::path> locate(const std::optional<std::filesystem::path>& resources) {
    if (!resources) return std::nullopt;
    for (std::string_view place : kHelperPlaces) {
        std::filesystem::path candidate = *resources / place;
        struct stat st;
        if (::stat(candidate.c_str(), &st) == 0) return candidate;
    }
    return std::nullopt;
}

using Clock = std::chrono::steady_clock;

// Nobody waits for a helper abandoned after a failed write; reap it in the
// background so it does not linger as a zombie.
void reap_later(pid_t pid) {
    // The thread is detached and may outlive the caller, so the pid is captured by value.
    std::thread([pid] {
        int status;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    }).detach();
}

}  // namespace

// On Linux a status of 256 gives "exit status: 1", and 139 (signal 11 plus the core flag 128)
// gives "signal: 11 (SIGSEGV) (core dumped)".
std::string exit_status_text(int wait_status) {
    if (WIFEXITED(wait_status)) return "exit status: " + std::to_string(WEXITSTATUS(wait_status));
    if (WIFSIGNALED(wait_status)) {
        int sig = WTERMSIG(wait_status);
        std::string text = "signal: " + std::to_string(sig);
        if (const char* abbrev = ::sigabbrev_np(sig)) text += std::string(" (SIG") + abbrev + ")";
        if (WCOREDUMP(wait_status)) text += " (core dumped)";
        return text;
    }
    return "unknown wait status: " + std::to_string(wait_status);
}

Result<json> run_helper(const std::optional<std::filesystem::path>& resources, std::string_view word, const json* input,
                        std::chrono::milliseconds time_limit) {
    const Clock::time_point deadline = Clock::now() + time_limit;
    platform::ignore_broken_pipe();
    auto program = locate(resources);
    if (!program) return fail(std::string(kHelperMissing));

    Fd in_read, in_write, out_read, out_write;
    if (!make_pipe(in_read, in_write) || !make_pipe(out_read, out_write))
        return fail("helper-missing: tevu-calendar wouldn\u2019t launch: " + errno_text(errno));

    auto spawned = platform::spawn_child({program->string(), std::string(word)}, false, in_read.fd, out_write.fd);
    if (!spawned) return fail("helper-missing: tevu-calendar wouldn\u2019t launch: " + spawned.error());
    pid_t pid = *spawned;
    // The child holds its own copies of these ends. Ours of the output's write end has to go, or
    // the read loop would never see end of file.
    in_read.reset();
    out_write.reset();

    bool late = false;
    if (input) {
        // Invalid UTF-8 is replaced, so this cannot throw.
        std::string text = input->dump(-1, ' ', false, json::error_handler_t::replace);
        ::fcntl(in_write.fd, F_SETFL, ::fcntl(in_write.fd, F_GETFL) | O_NONBLOCK);
        // The pipe was made non-blocking just above, so a helper that does not read its input
        // cannot hold the write past the deadline.
        if (auto written = platform::write_all(in_write.fd, text, deadline, late); !written) {
            reap_later(pid);
            return fail(written.error());
        }
    }
    // Closing is what tells the helper its input is complete, also when there was none to send.
    in_write.reset();

    std::string output;
    char buf[65536];
    std::string read_error;
    while (!late) {
        // Only the helper is ended: whatever it started may keep the pipe open, so its
        // output is not read to the end after that.
        if (!platform::wait_ready(out_read.fd, POLLIN, deadline)) {
            late = true;
            break;
        }
        ssize_t n = ::read(out_read.fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            read_error = errno_text(errno);
            break;
        }
        if (n == 0) break;
        output.append(buf, static_cast<size_t>(n));
    }
    out_read.reset();
    // Killing comes before the wait, which would otherwise last as long as the helper does.
    if (late) ::kill(pid, SIGKILL);

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return fail(errno_text(errno));
    }
    if (late) return fail(std::string(kHelperTookTooLong));
    if (!read_error.empty()) return fail(read_error);

    bool success = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    // A failing helper that printed something still has its output parsed, so it can explain
    // itself in JSON; its exit status is reported only when it printed nothing. Empty output with
    // exit status 0 goes on to the parser.
    if (output.empty() && !success)
        return fail("helper-failed: tevu-calendar exited without output (" + exit_status_text(status) + ")");

    auto answer = platform::parse_json(output);
    if (!answer) return fail("helper output not JSON: " + answer.error() + ": " + platform::utf8_lossy(output));
    return std::move(*answer);
}

}  // namespace tevu::eventkit
