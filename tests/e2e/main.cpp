// tevu-e2e: runs one end-to-end scenario inside a private desktop session
// (tests/support/session-run --keyring --x), lists them, or serves the fakes for a
// person to try the app against.
//   tevu-e2e --list
//   tevu-e2e <scenario> <artifacts folder>
//   tevu-e2e --serve
// A scenario prints "PASS <scenario>" or "FAIL <scenario>" with what went wrong; exit
// status 0 or 1.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <iostream>

#include "tests/e2e/scenario.hpp"
#include "tests/e2e/service.hpp"

using namespace tevu::e2e;

namespace {

// The fake service and backend on their fixed addresses until interrupted.
int serve() {
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    // Before the servers start their threads, so that only sigwait sees these.
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    try {
        Service service;
        std::cout << "backend  http://127.0.0.1:" << TEVU_E2E_BACKEND_PORT << "\n"
                  << "service  http://127.0.0.1:" << TEVU_E2E_SERVICE_PORT << "\n"
                  << "releases http://127.0.0.1:" << TEVU_E2E_RELEASE_PORT << " (none published)\n"
                  << "sign in as " << kEmail << " with the password \"" << kPassword << "\"\n"
                  << "Ctrl+C ends it." << std::endl;
        int signal = 0;
        sigwait(&stop, &signal);
    } catch (const std::exception& e) {
        std::cerr << "tevu-e2e: " << e.what() << "\n";
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "--serve") return serve();
    if (argc == 2 && std::string(argv[1]) == "--list") {
        for (const auto& [name, fn] : scenarios()) std::cout << name << "\n";
        return 0;
    }
    if (argc != 3) {
        std::cerr << "usage: tevu-e2e --list | --serve | <scenario> <artifacts folder>\n";
        return 2;
    }
    const ScenarioFn* fn = nullptr;
    for (const auto& [name, f] : scenarios())
        if (name == argv[1]) fn = &f;
    if (!fn) {
        std::cerr << "tevu-e2e: no scenario named " << argv[1] << "\n";
        return 2;
    }
    Scenario s{argv[1], {std::filesystem::path(argv[2]) / argv[1]}, {}};
    std::filesystem::remove_all(s.artifacts.dir);
    std::filesystem::create_directories(s.artifacts.dir);
    auto started = std::chrono::steady_clock::now();
    try {
        (*fn)(s);
    } catch (const Stop& stop) {
        s.problems.push_back(stop.what());
    } catch (const std::exception& e) {
        s.problems.push_back(std::string("exception: ") + e.what());
    }
    auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    char took[32];
    std::snprintf(took, sizeof took, "%.1fs", seconds);
    if (s.problems.empty()) {
        std::cout << "PASS " << s.name << " (" << took << ")\n";
        return 0;
    }
    std::cout << "FAIL " << s.name << " (" << took << ")\n";
    for (const auto& p : s.problems) std::cout << "  - " << p << "\n";
    std::cout << "  artifacts: " << s.artifacts.dir.string() << "\n";
    return 1;
}
