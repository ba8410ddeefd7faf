#include <exception>
#include <optional>
#include <thread>

#include "config.hpp"
#include "lib/diag_log.hpp"

int main() {
    tevu::install_panic_hook();
    // The context is built on its own thread with a large stack, before any window.
    std::exception_ptr failure;
    std::optional<tevu::AppContext> context;
    std::thread([&] {
        try {
            context = tevu::build_app_context(tevu::embedded_pages());
        } catch (...) {
            failure = std::current_exception();
        }
    }).join();
    if (failure) tevu::die_of(failure);
    return 0;
}
