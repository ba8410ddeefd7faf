#pragma once
// The program's spine: start-up in its fixed order, then the event loop for the rest
// of the process.
#include <functional>
#include <vector>

#include "config/page_table.hpp"
#include "lib/lifecycle.hpp"
#include "lib/router.hpp"
#include "shell/shell.hpp"

namespace tevu::app {

// What the modules contribute to the application: the production wiring fills every
// slot, a test program the ones it exercises.
struct AppParts {
    const PageTable* pages = nullptr;
    // Registers the session's state (Auth) ahead of the shell's own; it may panic,
    // which ends start-up.
    std::function<void(shell::StateRegistry&)> manage_session_state;
    // Each attaches its module's command handlers.
    std::vector<std::function<void(Router&)>> commands;
    SetupParts setup;
    // The re-open request (the program launched again while it runs).
    std::function<void(shell::Shell&)> reopen;
    shell::WindowEventHandler window_events;
};

// Start-up, then the event loop; never returns. Start-up failures end the process
// with status 101 after the panic hook has reported them.
[[noreturn]] void run(AppParts parts);

}  // namespace tevu::app
