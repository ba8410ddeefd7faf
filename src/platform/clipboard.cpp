#include "platform/clipboard.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

extern char** environ;

namespace tevu::platform {

namespace {

// What a write that accepts no bytes at all reports.
constexpr const char* kWriteZero = "failed to write whole buffer";

std::string os_text(int err) { return std::strerror(err); }

}  // namespace

std::vector<std::string> clipboard_tool() {
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if (wayland && *wayland) return {"wl-copy"};
    return {"xclip", "-selection", "clipboard"};
}

Status copy_text(std::string_view text) { return copy_text_with(clipboard_tool(), text); }

Status copy_text_with(const std::vector<std::string>& tool, std::string_view text) {
    // A tool that exits early must fail the write, not end the application.
    static std::once_flag once;
    std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });

    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return fail(os_text(errno));
    int read_end = pipe_fds[0], write_end = pipe_fds[1];

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, read_end, STDIN_FILENO);
    // The tool starts with default signal dispositions and no blocked signals.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults, none;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<std::string> args = tool;
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    int spawned = args.empty() ? EINVAL : ::posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(read_end);
    if (spawned != 0) {
        ::close(write_end);
        return fail(os_text(spawned));
    }

    std::string error;
    while (!text.empty()) {
        ssize_t n = ::write(write_end, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) error = os_text(errno);
        if (n == 0) error = kWriteZero;
        if (n <= 0) break;
        text.remove_prefix(static_cast<size_t>(n));
    }
    ::close(write_end);
    // The child is reaped either way; a failed write is still the answer.
    int status = 0;
    pid_t waited;
    do waited = ::waitpid(pid, &status, 0);
    while (waited < 0 && errno == EINTR);
    if (!error.empty()) return fail(error);
    if (waited < 0) return fail(os_text(errno));
    return ok();
}

}  // namespace tevu::platform
