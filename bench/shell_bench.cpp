// Shell benchmarks against the real tevu-desktop in an X session. Run them inside
// tests/support/session-run --x -- build/bench/bench_shell_bench; they find the
// application and the X probe (build/tests/shell_x_probe) beside the build folder.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "../tests/integration/shell/x_session.hpp"

namespace fs = std::filesystem;
using namespace tevu::xtest;

namespace {

fs::path build_dir() { return fs::read_symlink("/proc/self/exe").parent_path().parent_path(); }
std::string app_path() { return (build_dir() / "tevu-desktop").string(); }
std::string probe_path() { return (build_dir() / "tests" / "shell_x_probe").string(); }
std::string scratch(const std::string& name) { return (fs::temp_directory_path() / ("tevu-bench-" + name)).string(); }

long long steady_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

bool ready_for_a_new_instance() { return wait_until([] { return !bus_name_owned("com.tevu.desktop"); }, 10s); }

Child start_app() {
    fs::remove(scratch("app.txt"));
    // Every request of the app goes to a closed loopback port.
    return Child({app_path()},
                 {"NO_AT_BRIDGE=1", "TEVU_API_URL=http://127.0.0.1:9", "http_proxy=http://127.0.0.1:9",
                  "https_proxy=http://127.0.0.1:9", "HTTPS_PROXY=http://127.0.0.1:9", "ALL_PROXY=http://127.0.0.1:9",
                  "no_proxy=127.0.0.1,localhost", "NO_PROXY=127.0.0.1,localhost"},
                 scratch("app.txt"));
}

std::optional<XWindow> palette_window() {
    std::optional<XWindow> p;
    wait_until([&] { return (p = window_named("quorvel")).has_value() && unnamed_window(p->instance).has_value(); },
               30s);
    return p;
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

}  // namespace

// From the process start to the moment another client finds Super+Shift+Space taken.
static void BM_StartToShortcutRegistered(benchmark::State& state) {
    for (auto _ : state) {
        if (!ready_for_a_new_instance()) {
            state.SkipWithError("a previous instance still holds the application name");
            return;
        }
        std::string out = scratch("grab.txt");
        fs::remove(out);
        Child probe({probe_path(), "wait-grab"}, {}, out);
        wait_until([&] { return read_file(out).find("polling") != std::string::npos; }, 10s);
        long long started = steady_ns();
        Child app = start_app();
        long long grabbed = 0;
        if (!probe.wait_exit(60s) || !(std::istringstream(read_file(out).substr(8)) >> grabbed)) {
            state.SkipWithError("the shortcut was never registered");
            return;
        }
        state.SetIterationTime(static_cast<double>(grabbed - started) / 1e9);
        app.stop();
    }
}
BENCHMARK(BM_StartToShortcutRegistered)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// From the key press to the palette mapped and holding the keyboard.
static void BM_KeyToPaletteMappedAndFocused(benchmark::State& state) {
    if (!ready_for_a_new_instance()) {
        state.SkipWithError("a previous instance still holds the application name");
        return;
    }
    Child app = start_app();
    auto palette = palette_window();
    if (!palette) {
        state.SkipWithError("no palette window");
        return;
    }
    // The first press may come before the grab: wait until a summon works once.
    auto summon = [&]() -> std::optional<long long> {
        std::string out = run(probe_path() + " summon " + hex(palette->id));
        long long ns = 0;
        if (!(std::istringstream(out) >> ns)) return std::nullopt;
        return ns;
    };
    auto dismiss = [&] {
        run(probe_path() + " key");
        bool gone = wait_until([&] { return !mapped(palette->id); }, 30s);
        // A person does not press again within milliseconds; neither does the benchmark.
        std::this_thread::sleep_for(250ms);
        return gone;
    };
    if (!wait_until([&] { return summon().has_value(); }, 30s)) {
        state.SkipWithError("the shortcut never summoned the palette");
        return;
    }
    if (!dismiss()) {
        state.SkipWithError("the palette did not go");
        return;
    }
    for (auto _ : state) {
        auto ns = summon();
        if (!ns) {
            state.SkipWithError("the palette did not come");
            return;
        }
        state.SetIterationTime(static_cast<double>(*ns) / 1e9);
        if (!dismiss()) {
            state.SkipWithError("the palette did not go");
            return;
        }
    }
}
BENCHMARK(BM_KeyToPaletteMappedAndFocused)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

// Proportional set size of the application and its web processes once the four
// resident pages have loaded and the figure has settled.
static void BM_ProcessTreePss(benchmark::State& state) {
    for (auto _ : state) {
        if (!ready_for_a_new_instance()) {
            state.SkipWithError("a previous instance still holds the application name");
            return;
        }
        Child app = start_app();
        if (!palette_window()) {
            state.SkipWithError("no palette window");
            return;
        }
        // Settled: three readings a second apart within 1 % of each other, with the
        // web and network processes running.
        std::vector<long> readings;
        long now = 0;
        wait_until(
            [&] {
                now = tree_pss_kib(app.pid());
                readings.push_back(now);
                if (process_tree(app.pid()).size() < 3 || readings.size() < 3) return false;
                auto last3 = std::vector<long>(readings.end() - 3, readings.end());
                auto [lo, hi] = std::minmax_element(last3.begin(), last3.end());
                return *hi - *lo < *lo / 100;
            },
            60s, 1s);
        state.counters["pss_mib"] = static_cast<double>(now) / 1024.0;
        state.counters["processes"] = static_cast<double>(process_tree(app.pid()).size());
        app.stop();
    }
}
BENCHMARK(BM_ProcessTreePss)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
