/*
 * Starts the child with three pipes in place of its standard streams, then runs one poll loop that
 * feeds the input and gathers both outputs. The loop ends when both outputs reach end of file, and
 * only then is the child reaped and its status read. There is no time limit: a child that keeps an
 * output open holds the caller.
 */
#pragma once
// Runs a program as a child process with real pipes: writes the whole input to its
// standard input, closes it, and collects standard output and error until it exits.
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <vector>

// The child gets the test's environment as it is at the call, so a variable set beforehand reaches
// it.
extern char** environ;

namespace tevu::helper::test {

struct ChildResult {
    int exit = -1;  // the exit status, or -1 when it did not exit normally
    std::string out;
    std::string err;
};

inline ChildResult runChild(const std::string& program, const std::vector<std::string>& args,
                            const std::string& input) {
    ChildResult result;
    int in[2], out[2], err[2];
    if (pipe(in) || pipe(out) || pipe(err)) return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    // The child must drop its copy of in[1], or it would hold its own input open and never read
    // end of file.
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) posix_spawn_file_actions_addclose(&actions, fd);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent gives up the child's ends. While it held out[1] or err[1], the reads below would
    // never see end of file.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    if (spawned != 0) {
        close(in[1]);
        close(out[0]);
        close(err[0]);
        return result;
    }
    // A child that exits without reading must not end the test with SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    size_t written = 0;
    int inFd = in[1];
    if (input.empty()) {
        close(inFd);
        inFd = -1;
    }
    bool outOpen = true, errOpen = true;
    while (outOpen || errOpen) {
        // poll skips negative descriptors and leaves their revents at zero, so a finished stream
        // simply drops out.
        pollfd fds[3] = {{outOpen ? out[0] : -1, POLLIN, 0}, {errOpen ? err[0] : -1, POLLIN, 0}, {inFd, POLLOUT, 0}};
        if (poll(fds, 3, -1) < 0 && errno != EINTR) break;
        char buf[65536];
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                (i == 0 ? result.out : result.err).append(buf, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                (i == 0 ? outOpen : errOpen) = false;
            }
        }
        if (inFd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            const ssize_t n = write(inFd, input.data() + written, input.size() - written);
            if (n > 0) written += static_cast<size_t>(n);
            // A failed write, such as to a child that has quit, gives up the rest of the input,
            // but output and status are still collected.
            if (n < 0 || written == input.size()) {
                close(inFd);
                inFd = -1;
            }
        }
    }
    // This must come before waitpid: a child that closed its outputs but still reads its input
    // would otherwise never exit.
    if (inFd >= 0) close(inFd);
    close(out[0]);
    close(err[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    result.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

}  // namespace tevu::helper::test
