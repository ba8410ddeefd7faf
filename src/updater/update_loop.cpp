/*
 * Runs update passes on the calling thread until an installed version is recorded. That record
 * links the passes: one_pass writes it through a hook after a successful install, and the loop
 * reads it before the next pass.
 */
#include "updater/update_loop.hpp"

#include <thread>

namespace tevu::updater {
namespace {

void one_pass(const LoopHooks& hooks) {
    auto updater = hooks.obtain_updater();
    if (!updater) return;
    auto found = updater->check();
    if (!found || !*found) return;
    std::string version = (*found)->version;
    if (updater->download_and_install(**found)) hooks.set_installed_version(version);
}

}  // namespace

void run_update_loop(const LoopHooks& hooks) {
    auto sleep = hooks.sleep ? hooks.sleep : [](std::chrono::seconds d) { std::this_thread::sleep_for(d); };
    for (;;) {
        if (hooks.installed_version()) return;
        one_pass(hooks);
        sleep(kCheckInterval);
    }
}

}  // namespace tevu::updater
