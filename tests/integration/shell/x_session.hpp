/*
 * Starts programs and shell tools for a test and turns what they print into values the test can
 * compare. A Child owns one process as leader of its own process group and ends that group when
 * destroyed. The window helpers run xwininfo or xprop afresh on every call, so an XWindow is a
 * snapshot that goes stale once the window moves. Callers therefore repeat them inside wait_until,
 * the polling loop that Child also waits with.
 */
#pragma once
// Helpers for driving the real application inside a test X session: child processes,
// windows as xwininfo and xprop report them, key presses through xdotool, and waiting
// for conditions with a deadline. Header-only, shared by the GUI tests and the
// benchmarks.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace tevu::xtest {

using namespace std::chrono_literals;

// The app's summon key, as xdotool spells it.
inline constexpr const char* kSummonKey = "ctrl+alt+space";
using Clock = std::chrono::steady_clock;

// The condition is tested before the clock, so it runs at least once even with a zero deadline.
// With a 50ms deadline and the default poll the tests fall near 0, 20, 40 and 60 ms: a wait can
// overrun by one poll plus the time pred takes.
template <class Pred>
bool wait_until(Pred pred, std::chrono::milliseconds deadline, std::chrono::milliseconds poll = 20ms) {
    auto end = Clock::now() + deadline;
    for (;;) {
        if (pred()) return true;
        if (Clock::now() >= end) return false;
        std::this_thread::sleep_for(poll);
    }
}

// Standard output of a shell command.
inline std::string run(const std::string& command) {
    std::string out;
    // The exit status is dropped, so a command that fails silently and one with nothing to say
    // both give an empty string.
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

// A file that does not exist reads as empty, so a test can poll for output before the program has
// created it.
inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Move-only, since two owners would both signal the same group.
class Child {
public:
    Child() = default;
    // Starts argv with the environment plus extra "NAME=value" entries; its output
    // goes to the file.
    Child(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env, const std::string& output) {
        // The pointer arrays below point into these strings, so env must be complete before the
        // first c_str() is taken.
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) env.emplace_back(*e);
        env.insert(env.end(), extra_env.begin(), extra_env.end());
        std::vector<char*> a, e;
        for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
        a.push_back(nullptr);
        for (const auto& s : env) e.push_back(const_cast<char*>(s.c_str()));
        e.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        // Appending lets several children share one output file. The actions run in order:
        // descriptor 1 must be open before it is duplicated onto 2.
        posix_spawn_file_actions_addopen(&fa, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_adddup2(&fa, 1, 2);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);  // its web processes go with it
        // Group 0 makes the child's own pid its group id, which is what lets stop() signal
        // kill(-pid_).
        posix_spawnattr_setpgroup(&attr, 0);
        // There is no PATH search, so argv[0] must be a usable path. A failed spawn does not
        // throw; it shows in started().
        if (posix_spawn(&pid_, a[0], &fa, &attr, a.data(), e.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        posix_spawnattr_destroy(&attr);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    Child(Child&& o) noexcept : pid_(o.pid_), status_(o.status_) { o.pid_ = -1; }
    // Ends the process held so far before taking over the other, so it can block as long as stop()
    // does.
    Child& operator=(Child&& o) noexcept {
        stop();
        pid_ = o.pid_;
        status_ = o.status_;
        o.pid_ = -1;
        return *this;
    }
    ~Child() { stop(); }

    pid_t pid() const { return pid_; }
    // Stays true after the process has exited, until stop() clears the pid; running() tells
    // whether it is still alive.
    bool started() const { return pid_ > 0; }

    // The exit status once it has ended within the deadline (signals as 128 + n).
    std::optional<int> wait_exit(std::chrono::milliseconds deadline) {
        // A process can be reaped only once, so the first status is kept and later calls return
        // it, even after stop().
        if (status_) return status_;
        if (pid_ <= 0) return std::nullopt;
        wait_until(
            [&] {
                int st = 0;
                pid_t r = ::waitpid(pid_, &st, WNOHANG);
                // Exit code 3 gives 3, death by SIGKILL gives 128 + 9 = 137. While it runs,
                // waitpid returns 0 and the status stays empty.
                if (r == pid_) status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
                return status_.has_value();
            },
            deadline, 10ms);
        return status_;
    }

    bool running() {
        if (status_ || pid_ <= 0) return false;
        // A zero deadline makes exactly one waitpid check, which also reaps a process that has
        // just ended.
        return !wait_exit(0ms).has_value();
    }

    // Ends it and everything in its process group.
    void stop() {
        if (pid_ <= 0) return;
        if (!status_) {
            ::kill(-pid_, SIGTERM);
            // Only the group's leader is waited for, up to five seconds after each signal; other
            // members may outlive it, hence the last kill below.
            if (!wait_exit(5s)) {
                ::kill(-pid_, SIGKILL);
                wait_exit(5s);
            }
        }
        ::kill(-pid_, SIGKILL);  // stragglers of the group
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

struct XWindow {
    unsigned long id = 0;
    // Tells a window without a name from one whose name is empty.
    bool named = false;
    std::string name;
    std::string instance, cls;
    int width = 0, height = 0, x = 0, y = 0;  // absolute position
};

inline unsigned long parse_id(const std::string& hex) { return std::stoul(hex, nullptr, 16); }

// Every window of the display, as xwininfo lists the tree.
inline std::vector<XWindow> windows() {
    static const std::regex line(
        R"re(^\s*(0x[0-9a-fA-F]+) (?:"(.*)"|\(has no name\)): \("([^"]*)" "([^"]*)"\)\s+(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+))re");
    std::vector<XWindow> out;
    std::string text = run("xwininfo -root -tree 2>/dev/null");
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string l = text.substr(start, end - start);
        start = end + 1;
        std::smatch m;
        if (!std::regex_search(l, m, line)) continue;
        XWindow w;
        w.id = parse_id(m[1]);
        w.named = m[2].matched;
        w.name = m[2];
        w.instance = m[3];
        w.cls = m[4];
        w.width = std::stoi(m[5]);
        w.height = std::stoi(m[6]);
        w.x = std::stoi(m[7]);
        w.y = std::stoi(m[8]);
        out.push_back(w);
    }
    return out;
}

inline std::vector<XWindow> windows_named(const std::string& name) {
    std::vector<XWindow> out;
    for (auto& w : windows())
        if (w.named && w.name == name) out.push_back(w);
    return out;
}

// Several matches count as none: the palette and the web-application window share a title, so
// callers pick between those by size.
inline std::optional<XWindow> window_named(const std::string& name) {
    auto all = windows_named(name);
    if (all.size() != 1) return std::nullopt;
    return all.front();
}

// The unnamed window of the instance with the given size (the overlay).
inline std::optional<XWindow> unnamed_window(const std::string& instance) {
    for (auto& w : windows())
        if (!w.named && w.instance == instance && w.width > 100) return w;
    return std::nullopt;
}

// Empty means the window is destroyed, not merely hidden, as the tree lists unmapped windows too.
inline std::optional<XWindow> refresh(unsigned long id) {
    for (auto& w : windows())
        if (w.id == id) return w;
    return std::nullopt;
}

inline std::string hex(unsigned long id) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%lx", id);
    return buf;
}

// A window that is gone prints nothing on standard output and so counts as not mapped.
inline bool mapped(unsigned long id) {
    return run("xwininfo -id " + hex(id) + " 2>/dev/null").find("Map State: IsViewable") != std::string::npos;
}

inline std::string properties(unsigned long id) { return run("xprop -id " + hex(id) + " 2>/dev/null"); }

// The size of the window's first icon as xprop prints it: "_NET_WM_ICON = 256, 256\n".
inline std::string first_icon_size(unsigned long id) {
    // Errors are merged into the result, so a failed comparison shows what xprop complained about.
    return run("xprop -id " + hex(id) + " -notype -f _NET_WM_ICON 32c ' = $0, $1\\n' _NET_WM_ICON 2>&1");
}

inline unsigned long active_window() {
    std::string out = run("xprop -root _NET_ACTIVE_WINDOW 2>/dev/null");
    // The id follows "# " in xprop's reply; without that mark, or with no number after it, the
    // answer is 0.
    auto at = out.find("# ");
    if (at == std::string::npos) return 0;
    try {
        return parse_id(out.substr(at + 2));
    } catch (...) {
        return 0;
    }
}

// Keys separated by spaces are pressed in turn, as in "Down Return". It returns once xdotool ends,
// which says nothing of the application having handled them.
inline void key(const std::string& keys) { run("xdotool key " + keys); }

inline bool bus_name_owned(const std::string& name) {
    // gdbus prints (true,) or (false,); a failed call leaves standard output empty and reads as
    // not owned.
    return run("gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus --method "
               "org.freedesktop.DBus.NameHasOwner " +
               name + " 2>/dev/null")
               .find("true") != std::string::npos;
}

}  // namespace tevu::xtest
