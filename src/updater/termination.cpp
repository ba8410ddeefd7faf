/*
 * Defers SIGTERM while at least one UpdateInProgress exists. The count under holders_mutex decides
 * which constructor installs the handler and which destructor restores the saved one. The handler
 * only sets a lock-free flag and starts an alarm, both allowed in a signal handler.
 */
#include "updater/termination.hpp"

#include <signal.h>
#include <unistd.h>

#include <mutex>

namespace tevu::updater {
namespace {

std::atomic<bool> stop{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

std::mutex holders_mutex;
int holders = 0;
struct sigaction before {};

void on_sigterm(int) {
    stop.store(true);
    ::alarm(static_cast<unsigned>(kStopGrace.count()));
}

}  // namespace

const std::atomic<bool>& stop_requested() { return stop; }

UpdateInProgress::UpdateInProgress() {
    std::lock_guard lock(holders_mutex);
    if (holders++ > 0) return;
    struct sigaction catching {};
    catching.sa_handler = on_sigterm;
    sigemptyset(&catching.sa_mask);
    // Restarts interrupted system calls where the system can, so the stop is noticed by reading
    // the flag.
    catching.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &catching, &before);
}

UpdateInProgress::~UpdateInProgress() {
    std::lock_guard lock(holders_mutex);
    if (--holders > 0) return;
    ::sigaction(SIGTERM, &before, nullptr);
    if (stop.load()) {
        // Ended as the sender meant; with the earlier handling in place again.
        ::alarm(0);
        ::kill(::getpid(), SIGTERM);
    }
}

}  // namespace tevu::updater
