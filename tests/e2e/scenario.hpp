#pragma once
// One end-to-end scenario: its name, its artifacts folder and what went wrong.
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/e2e/desktop.hpp"

namespace tevu::e2e {

// Ends a scenario at a step the rest cannot do without.
struct Stop : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Scenario {
    std::string name;
    Artifacts artifacts;
    std::vector<std::string> problems;

    void check(bool ok, const std::string& what) {
        if (!ok) problems.push_back(what);
    }
    void require(bool ok, const std::string& what) {
        if (!ok) throw Stop(what);
    }
};

using ScenarioFn = std::function<void(Scenario&)>;

// Every scenario by name, in the order they run.
const std::vector<std::pair<std::string, ScenarioFn>>& scenarios();

}  // namespace tevu::e2e
