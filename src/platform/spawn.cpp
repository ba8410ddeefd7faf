/*
 * Starts child processes with posix_spawn, optionally with the caller's descriptors as their
 * standard input and output, and can make this process ignore SIGPIPE. An ignored signal stays
 * ignored across exec, so spawn_child puts it back to its default for the child.
 */
#include "platform/spawn.hpp"

#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

extern char** environ;

namespace tevu::platform {

void ignore_broken_pipe() {
    static std::once_flag once;
    std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

Result<pid_t> spawn_child(std::vector<std::string> argv, bool search_path, int stdin_fd, int stdout_fd) {
    if (argv.empty()) return fail(std::strerror(EINVAL));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdin_fd >= 0) posix_spawn_file_actions_adddup2(&actions, stdin_fd, STDIN_FILENO);
    if (stdout_fd >= 0) posix_spawn_file_actions_adddup2(&actions, stdout_fd, STDOUT_FILENO);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults, none;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    // These pointers borrow the strings of argv, which must outlive the spawn call; the list has
    // to end in a null.
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = -1;
    int err = search_path ? ::posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ)
                          : ::posix_spawn(&pid, args[0], &actions, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // The spawn functions return the error number instead of setting errno.
    if (err != 0) return fail(std::strerror(err));
    return pid;
}

}  // namespace tevu::platform
