// Shell benchmarks against the real tevu-desktop in an X session, each beside its floor:
// the same figure for a program made of the same libraries and nothing of ours
// (bench/floors/floor.cpp), measured in the same run. Run them inside
// tests/support/session-run --x -- build-bench/bench/bench_shell_bench; they find the
// application, the floors and the X probes beside the build folder.
#include <X11/Xlib.h>
#include <benchmark/benchmark.h>
#include <sys/socket.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <unordered_set>

#include "tests/integration/shell/x_session.hpp"
#include "tests/support/temp_home.hpp"

namespace fs = std::filesystem;
using namespace tevu::xtest;

namespace {

fs::path build_dir() { return fs::read_symlink("/proc/self/exe").parent_path().parent_path(); }
std::string probe_path() { return (build_dir() / "tests" / "shell_x_probe").string(); }
std::string focus_holder_path() { return (build_dir() / "tests" / "shell_focus_holder").string(); }
std::string summon_probe_path() { return (build_dir() / "bench" / "bench_summon_probe").string(); }
// A folder of this run's own, removed when the program ends: benchmarks of other
// sessions on the same machine write files of the same names at the same time, and
// read back a window id meant for another X display.
const fs::path& scratch_dir() {
    static const tevu::test::TempDir dir;
    return dir.path();
}
std::string scratch(const std::string& name) { return (scratch_dir() / name).string(); }

long long steady_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// What a benchmark runs: the app, or one of its floors.
// FloorOverlay is the bare floor with a GTK-drawn dim layer over the monitor shown
// before its window, as the app shows its overlay when a compositor runs;
// FloorOverlayKept keeps that layer mapped and only makes it clear or opaque;
// FloorOverlayWebKept does the same with the dim drawn as the app draws it, by a web
// view with a clear background showing a page of the dim colour;
// FloorWebOverlayWebKept is floor (a), web views in its windows, with that layer.
enum class Subject {
    App,
    FloorWeb,
    FloorBare,
    FloorOverlay,
    FloorOverlayKept,
    FloorOverlayWebKept,
    FloorWebOverlayWebKept
};

const char* subject_name(Subject s) {
    switch (s) {
        case Subject::App:
            return "app";
        case Subject::FloorWeb:
            return "floor_web";
        case Subject::FloorBare:
            return "floor_bare";
        case Subject::FloorOverlay:
            return "floor_overlay";
        case Subject::FloorOverlayKept:
            return "floor_overlay_kept";
        case Subject::FloorOverlayWebKept:
            return "floor_overlay_web_kept";
        case Subject::FloorWebOverlayWebKept:
            return "floor_web_overlay_web_kept";
    }
    return "?";
}

bool shortcut_free() {
    return wait_until([] { return !bus_name_owned("com.tevu.desktop"); }, 10s);
}

Child start(Subject s, const std::string& output) {
    fs::remove(output);
    if (s != Subject::App) {
        std::vector<std::string> argv{(build_dir() / "bench" / "bench_floor").string()};
        if (s != Subject::FloorWeb && s != Subject::FloorWebOverlayWebKept) argv.push_back("--no-web");
        if (s == Subject::FloorOverlay) argv.push_back("--overlay");
        if (s == Subject::FloorOverlayKept) argv.push_back("--overlay-kept");
        if (s == Subject::FloorOverlayWebKept || s == Subject::FloorWebOverlayWebKept)
            argv.push_back("--overlay-web-kept");
        return Child(argv, {"NO_AT_BRIDGE=1"}, output);
    }
    // Every request of the app goes to a closed loopback port.
    return Child({(build_dir() / "tevu-desktop").string()},
                 {"NO_AT_BRIDGE=1", "TEVU_API_URL=http://127.0.0.1:9", "http_proxy=http://127.0.0.1:9",
                  "https_proxy=http://127.0.0.1:9", "HTTPS_PROXY=http://127.0.0.1:9", "ALL_PROXY=http://127.0.0.1:9",
                  "no_proxy=127.0.0.1,localhost", "NO_PROXY=127.0.0.1,localhost"},
                 output);
}

// The window the shortcut toggles, and the app's overlay (none for a floor).
struct Summoned {
    unsigned long window = 0, overlay = 0;
};

std::optional<Summoned> summoned_windows(Subject s, const std::string& output) {
    Summoned w;
    if (s != Subject::App) {
        wait_until([&] { return read_file(output).find("ready 0x") != std::string::npos; }, 30s);
        std::string out = read_file(output);
        auto at = out.find("ready 0x");
        if (at == std::string::npos) return std::nullopt;
        w.window = std::stoul(out.substr(at + 6), nullptr, 16);
        if (auto o = out.find("overlay 0x", at); o != std::string::npos)
            w.overlay = std::stoul(out.substr(o + 8), nullptr, 16);
        return w;
    }
    std::optional<XWindow> palette;
    std::optional<XWindow> overlay;
    wait_until([&] { return (palette = window_named("quorvel")) && (overlay = unnamed_window(palette->instance)); },
               30s);
    if (!palette || !overlay) return std::nullopt;
    w.window = palette->id;
    w.overlay = overlay->id;
    return w;
}

// The process and all its descendants.
std::set<pid_t> process_tree(pid_t root) {
    std::set<pid_t> tree{root};
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& entry : fs::directory_iterator("/proc")) {
            pid_t pid = std::atoi(entry.path().filename().c_str());
            if (pid <= 0 || tree.count(pid)) continue;
            std::string stat = read_file(entry.path() / "stat");
            auto close = stat.rfind(')');
            if (close == std::string::npos) continue;
            std::istringstream rest(stat.substr(close + 2));
            char state;
            pid_t ppid = 0;
            rest >> state >> ppid;
            if (tree.count(ppid)) {
                tree.insert(pid);
                grew = true;
            }
        }
    }
    return tree;
}

long pss_kib(pid_t pid) {
    std::istringstream in(read_file("/proc/" + std::to_string(pid) + "/smaps_rollup"));
    std::string key;
    long value;
    std::string unit;
    while (in >> key) {
        if (key == "Pss:") {
            in >> value >> unit;
            return value;
        }
        in.ignore(4096, '\n');
    }
    return 0;
}

long tree_pss_kib(pid_t root) {
    long total = 0;
    for (pid_t p : process_tree(root)) total += pss_kib(p);
    return total;
}

// The tree's distinct resident pages, by page frame (reading frames needs root): the
// PSS it would have were it the only program on the machine mapping them. Unlike PSS
// it does not move with what other programs run. Nothing when frames are hidden.
std::optional<double> tree_alone_mib(pid_t root) {
    const long page = sysconf(_SC_PAGESIZE);
    std::unordered_set<uint64_t> frames;
    for (pid_t p : process_tree(root)) {
        std::string proc = "/proc/" + std::to_string(p);
        std::ifstream smaps(proc + "/smaps");
        // Unbuffered: the kernel takes reads of whole entries only.
        int pagemap = ::open((proc + "/pagemap").c_str(), O_RDONLY | O_CLOEXEC);
        if (pagemap < 0) continue;
        uint64_t from = 0, to = 0;
        std::string line;
        while (std::getline(smaps, line)) {
            // A mapping's first line is its address range; its pages are read only
            // when some are resident (WebKit reserves tens of gigabytes it never touches).
            if (auto dash = line.find('-');
                dash != std::string::npos && dash < line.find(' ') && std::isxdigit(line[0])) {
                from = std::stoull(line.substr(0, dash), nullptr, 16);
                to = std::stoull(line.substr(dash + 1), nullptr, 16);
                continue;
            }
            if (line.rfind("Rss:", 0) != 0 || std::stol(line.substr(4)) == 0) continue;
            std::vector<uint64_t> entries((to - from) / page);
            ssize_t got = ::pread(pagemap, entries.data(), entries.size() * sizeof(uint64_t),
                                  static_cast<off_t>(from / page * sizeof(uint64_t)));
            for (size_t i = 0; got > 0 && i < static_cast<size_t>(got) / sizeof(uint64_t); ++i)
                if ((entries[i] >> 63) & 1)
                    if (uint64_t frame = entries[i] & ((uint64_t{1} << 55) - 1)) frames.insert(frame);
        }
        ::close(pagemap);
    }
    if (frames.empty()) return std::nullopt;
    return static_cast<double>(frames.size()) * static_cast<double>(page) / (1024.0 * 1024.0);
}

// CPU time the tree has used so far, in clock ticks (utime + stime of each process).
long long tree_cpu_ticks(pid_t root) {
    long long total = 0;
    for (pid_t p : process_tree(root)) {
        std::string stat = read_file("/proc/" + std::to_string(p) + "/stat");
        auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 2));
        std::string field;
        long long utime = 0, stime = 0;
        for (int i = 3; i <= 13; ++i) rest >> field;  // state .. cmajflt
        rest >> utime >> stime;
        total += utime + stime;
    }
    return total;
}

// The X server's process, from the credentials of a connection to it; nothing when the
// display is not a local socket.
std::optional<pid_t> x_server_pid() {
    static const std::optional<pid_t> pid = []() -> std::optional<pid_t> {
        Display* dpy = XOpenDisplay(nullptr);
        if (!dpy) return std::nullopt;
        ucred peer{};
        socklen_t size = sizeof peer;
        bool known = getsockopt(ConnectionNumber(dpy), SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.pid > 0;
        XCloseDisplay(dpy);
        return known ? std::optional<pid_t>(peer.pid) : std::nullopt;
    }();
    return pid;
}

// Time the process's threads have run so far, in nanoseconds: a summon's share of the
// X server's work. The server is single-threaded for requests, so what it spends on one
// client's drawing delays the window manager's requests and so the summon.
long long process_cpu_ns(pid_t pid) {
    long long total = 0;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        long long ns = 0;
        if (std::istringstream(read_file((task.path() / "schedstat").string())) >> ns) total += ns;
    }
    return total;
}

double percentile(std::vector<double> xs, double p) {
    if (xs.empty()) return 0;
    std::sort(xs.begin(), xs.end());
    size_t i = static_cast<size_t>(std::lround(p * static_cast<double>(xs.size() - 1)));
    return xs[std::min(i, xs.size() - 1)];
}

// An `xcompmgr -n` for the benchmark's span, as the compositor of users' desktops; the
// app's overlay is shown only while the screen is composited.
class Compositor {
public:
    explicit Compositor(bool wanted) {
        if (!wanted) return;
        child_ = Child({"/usr/bin/xcompmgr", "-n"}, {}, scratch("xcompmgr.txt"));
        ready_ = wait_until([] { return composited(); }, 10s);
    }
    bool ready() const { return ready_; }

    static bool composited() {
        Display* dpy = XOpenDisplay(nullptr);
        if (!dpy) return false;
        Atom cm = XInternAtom(dpy, ("_NET_WM_CM_S" + std::to_string(DefaultScreen(dpy))).c_str(), False);
        bool owned = XGetSelectionOwner(dpy, cm) != None;
        XCloseDisplay(dpy);
        return owned;
    }

private:
    Child child_;
    bool ready_ = true;
};

// The X server's allocator (glibc's) sizes its thresholds from the largest block it has
// freed so far. In a fresh Xvfb that is not yet a screen-sized one, and the screen-sized
// pixmaps that a translucent overlay's repaints free at each dismissal may then be given
// back to the system and taken anew at the next summon: some 4,000 page faults a summon,
// decided by a few kilobytes of the server's heap layout. It fell on whichever subject
// ran first with a compositor, and on one floor in every run. A desktop's X server has
// long since freed large blocks (full-screen windows, screenshots, larger monitors); one
// large pixmap made and freed here puts every subject in that settled state.
void settle_x_server() {
    static const bool settled = [] {
        Display* dpy = XOpenDisplay(nullptr);
        if (!dpy) return false;
        // 31 MiB: glibc raises its thresholds only for blocks up to 32 MiB.
        Pixmap large = XCreatePixmap(dpy, DefaultRootWindow(dpy), 4096, 1984, 32);
        XSync(dpy, False);
        XFreePixmap(dpy, large);
        XCloseDisplay(dpy);
        return true;
    }();
    (void)settled;
}

// From the process start to the moment another client finds Ctrl+Alt+Space taken,
// in milliseconds; nothing when it never was.
std::optional<double> start_once(Subject subject) {
    std::string out = scratch("grab.txt");
    fs::remove(out);
    Child probe({probe_path(), "wait-grab"}, {}, out);
    wait_until([&] { return read_file(out).find("polling") != std::string::npos; }, 10s);
    long long started = steady_ns();
    Child program = start(subject, scratch("program.txt"));
    long long grabbed = 0;
    if (!probe.wait_exit(60s) || !(std::istringstream(read_file(out).substr(8)) >> grabbed)) return std::nullopt;
    program.stop();
    return static_cast<double>(grabbed - started) / 1e6;
}

// The app and its floors started in turn within each iteration, so a change of the
// machine's load between them reaches all three alike: medians as counters (in
// milliseconds), the app's time as the iteration's.
void start_to_shortcut(benchmark::State& state) {
    const Subject subjects[] = {Subject::App, Subject::FloorWeb, Subject::FloorBare};
    std::map<Subject, std::vector<double>> times;
    for (auto _ : state) {
        for (Subject s : subjects) {
            if (!shortcut_free()) {
                state.SkipWithError("a previous instance still holds the application name");
                return;
            }
            auto ms = start_once(s);
            if (!ms) {
                state.SkipWithError((std::string("the shortcut was never registered: ") + subject_name(s)).c_str());
                return;
            }
            times[s].push_back(*ms);
        }
        state.SetIterationTime(times[Subject::App].back() / 1e3);
    }
    for (Subject s : subjects) state.counters[std::string(subject_name(s)) + "_ms"] = percentile(times[s], 0.5);
}

// Skips a repetition that failed before its loop. It still runs the (empty) loop, which
// keeps the repetition's iteration count: the library checks that every repetition has
// the same count before it computes the aggregates, and aborts the whole program if not.
void skip_repetition(benchmark::State& state, const char* why) {
    state.SkipWithError(why);
    for (auto _ : state) {}
}

// From the key press to the toggled window mapped and active, with the steps on the way
// as counters (medians and 90th percentiles over the iterations, in milliseconds).
void key_to_window(benchmark::State& state, Subject subject, bool composited) {
    settle_x_server();
    Compositor compositor(composited);
    if (!compositor.ready()) {
        skip_repetition(state, "xcompmgr did not take the screen");
        return;
    }
    if (!shortcut_free()) {
        skip_repetition(state, "a previous instance still holds the application name");
        return;
    }
    // Another application's window has the keyboard before each press, as on a desktop.
    std::string held = scratch("holder.txt");
    fs::remove(held);
    Child holder({focus_holder_path()}, {}, held);
    if (!wait_until([&] { return read_file(held).find("ready") != std::string::npos; }, 10s)) {
        skip_repetition(state, "the focus holder did not start");
        return;
    }
    std::string out = scratch("program.txt");
    Child program = start(subject, out);
    auto windows = summoned_windows(subject, out);
    if (!windows) {
        skip_repetition(state, "the summoned window never appeared");
        return;
    }
    std::map<std::string, std::vector<double>> steps;
    auto summon = [&]() -> std::optional<double> {
        std::string cmd = summon_probe_path() + " " + hex(windows->window);
        if (windows->overlay) cmd += " " + hex(windows->overlay);
        const auto server = x_server_pid();
        const long long server_before = server ? process_cpu_ns(*server) : 0;
        std::istringstream line(run(cmd));
        const long long server_after = server ? process_cpu_ns(*server) : 0;
        std::map<std::string, double> got;
        std::string field;
        while (line >> field) {
            auto eq = field.find('=');
            if (eq != std::string::npos && field.substr(0, eq) != "at")
                got[field.substr(0, eq)] = std::stod(field.substr(eq + 1)) / 1000.0;
        }
        if (!got.count("active")) return std::nullopt;
        for (const auto& [name, ms] : got) steps[name].push_back(ms);
        if (server) steps["xserver_cpu"].push_back(static_cast<double>(server_after - server_before) / 1e6);
        return std::max(got["active"], got["mapped"]);
    };
    auto dismiss = [&] {
        run(probe_path() + " key");
        bool gone = wait_until([&] { return !mapped(windows->window); }, 30s);
        // A person does not press again within milliseconds; neither does the benchmark.
        std::this_thread::sleep_for(250ms);
        return gone;
    };
    // The first press may come before the grab: wait until a summon works once.
    if (!wait_until([&] { return summon().has_value(); }, 30s) || !dismiss()) {
        skip_repetition(state, "the shortcut never toggled the window");
        return;
    }
    steps.clear();
    std::vector<double> totals;
    for (auto _ : state) {
        auto ms = summon();
        if (!ms) {
            state.SkipWithError("the window did not come");
            return;
        }
        totals.push_back(*ms);
        state.SetIterationTime(*ms / 1e3);
        if (!dismiss()) {
            state.SkipWithError("the window did not go");
            return;
        }
    }
    state.counters["p50_ms"] = percentile(totals, 0.5);
    state.counters["p90_ms"] = percentile(totals, 0.9);
    for (const auto& [name, values] : steps)
        if (percentile(values, 1.0) > 0) state.counters[name + "_p50_ms"] = percentile(values, 0.5);
}

// Proportional set size of the process tree once it is idle. PSS splits each shared
// page among all the processes on the machine that map it, so the figure falls while
// other programs of the same libraries run (on a shared machine it swings by a third
// within seconds). The reading is the largest over a few idle seconds: the tree's
// own memory when nothing else shares its libraries, as on a desktop where it is the
// only WebKitGTK program.
void idle_pss(benchmark::State& state, Subject subject) {
    for (auto _ : state) {
        if (!shortcut_free()) {
            state.SkipWithError("a previous instance still holds the application name");
            return;
        }
        std::string out = scratch("program.txt");
        Child program = start(subject, out);
        if (!summoned_windows(subject, out)) {
            state.SkipWithError("the program never became ready");
            return;
        }
        // Idle: the tree (web and network processes running when it has pages) used
        // less than 2 % of one processor over each of two seconds in a row.
        const size_t processes = subject == Subject::FloorBare ? 1 : 3;
        const long long hz = sysconf(_SC_CLK_TCK);
        long long before = tree_cpu_ticks(program.pid());
        int quiet = 0;
        bool idle = wait_until(
            [&] {
                long long now = tree_cpu_ticks(program.pid());
                bool still = process_tree(program.pid()).size() >= processes && (now - before) * 50 < hz;
                before = now;
                quiet = still ? quiet + 1 : 0;
                return quiet >= 2;
            },
            120s, 1s);
        if (!idle) {
            state.SkipWithError("the program never became idle");
            return;
        }
        long most = 0;
        for (int i = 0; i < 20; ++i) {
            most = std::max(most, tree_pss_kib(program.pid()));
            std::this_thread::sleep_for(250ms);
        }
        state.counters["pss_mib"] = static_cast<double>(most) / 1024.0;
        if (auto alone = tree_alone_mib(program.pid())) state.counters["alone_mib"] = *alone;
        state.counters["processes"] = static_cast<double>(process_tree(program.pid()).size());
        program.stop();
    }
}

void register_all() {
    benchmark::RegisterBenchmark("BM_StartToShortcutRegistered/interleaved", start_to_shortcut)
        ->UseManualTime()
        ->Iterations(5)
        ->Unit(benchmark::kMillisecond);
    // The overlay shows only while a compositor runs, so its floors run only with one.
    for (bool composited : {false, true})
        for (Subject s : {Subject::App, Subject::FloorBare, Subject::FloorOverlay, Subject::FloorOverlayKept,
                          Subject::FloorOverlayWebKept, Subject::FloorWebOverlayWebKept})
            if (composited || s == Subject::App || s == Subject::FloorBare)
                benchmark::RegisterBenchmark((std::string("BM_KeyToWindowMappedAndActive/") + subject_name(s) +
                                              (composited ? "/composited" : "/plain"))
                                                 .c_str(),
                                             key_to_window, s, composited)
                    ->UseManualTime()
                    ->Iterations(15)
                    ->Unit(benchmark::kMillisecond);
    for (Subject s : {Subject::App, Subject::FloorWeb, Subject::FloorBare})
        benchmark::RegisterBenchmark((std::string("BM_ProcessTreePss/") + subject_name(s)).c_str(), idle_pss, s)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv) {
    register_all();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
