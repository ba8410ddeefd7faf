// tevu-e2e: runs one end-to-end scenario inside a private desktop session
// (tests/support/session-run --keyring --x), or lists them.
//   tevu-e2e --list
//   tevu-e2e <scenario> <artifacts folder>
// Prints "PASS <scenario>" or "FAIL <scenario>" with what went wrong; exit status 0 or 1.
#include <chrono>
#include <cstdio>
#include <iostream>

#include "scenario.hpp"

using namespace tevu::e2e;

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "--list") {
        for (const auto& [name, fn] : scenarios()) std::cout << name << "\n";
        return 0;
    }
    if (argc != 3) {
        std::cerr << "usage: tevu-e2e --list | tevu-e2e <scenario> <artifacts folder>\n";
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
