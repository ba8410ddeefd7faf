/*
 * Copies text by piping it into a command-line clipboard tool. clipboard_tool picks the command
 * from the environment, and copy_text_with starts it, feeds it and reaps it. The pipe's ends must
 * be closed in the order used there, or one side could wait for the other for ever.
 */
#include "platform/clipboard.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/files.hpp"
#include "platform/spawn.hpp"

namespace tevu::platform {

namespace {

std::string os_text(int err) { return std::strerror(err); }

bool on_path(std::string_view name) {
    const char* path = std::getenv("PATH");
    if (!path) return false;
    std::string_view dirs(path);
    while (true) {
        const size_t colon = dirs.find(':');
        std::string dir(dirs.substr(0, colon));
        // An empty PATH entry, as in "/bin::/usr/bin", means the current directory.
        if (dir.empty()) dir = ".";
        if (::access((dir + "/" + std::string(name)).c_str(), X_OK) == 0) return true;
        if (colon == std::string_view::npos) return false;
        dirs.remove_prefix(colon + 1);
    }
}

}  // namespace

std::vector<std::string> clipboard_tool() {
    // Without wl-copy a Wayland session still has the X clipboard through XWayland, which
    // the compositor keeps in step with its own.
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    // An empty WAYLAND_DISPLAY counts as unset.
    if (wayland && *wayland && on_path("wl-copy")) return {"wl-copy"};
    return {"xclip", "-selection", "clipboard"};
}

Status copy_text(std::string_view text) { return copy_text_with(clipboard_tool(), text); }

Status copy_text_with(const std::vector<std::string>& tool, std::string_view text) {
    ignore_broken_pipe();

    int pipe_fds[2];
    // Close-on-exec keeps the write end out of the tool, which would otherwise hold its own input
    // open and never see its end.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return fail(os_text(errno));
    int read_end = pipe_fds[0], write_end = pipe_fds[1];

    auto spawned = spawn_child(tool, true, read_end, -1);
    ::close(read_end);
    if (!spawned) {
        ::close(write_end);
        return fail(spawned.error());
    }
    pid_t pid = *spawned;

    // The write end is closed before the wait, since the tool may read until end of input.
    Status written = write_all(write_end, text);
    ::close(write_end);
    // The child is reaped either way; a failed write is still the answer.
    int status = 0;
    pid_t waited;
    // A signal can interrupt the wait, so EINTR tries again.
    do waited = ::waitpid(pid, &status, 0);
    while (waited < 0 && errno == EINTR);
    if (!written) return written;
    if (waited < 0) return fail(os_text(errno));
    return ok();
}

}  // namespace tevu::platform
