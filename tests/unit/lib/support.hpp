#pragma once
// Shared by the receipt, window and tray tests: a recording shell with the resident
// windows and one monitor, and page calls answered through a promise.
#include <atomic>
#include <chrono>
#include <future>
#include <string>

#include "lib/lifecycle.hpp"
#include "shell/double/recording_shell.hpp"

namespace tevu::test {

// The answer a page call got, waited for with a deadline.
struct Answer {
    std::promise<Result<nlohmann::json>> promise;
    std::future<Result<nlohmann::json>> future = promise.get_future();
    std::atomic<int> count{0};

    shell::Reply reply() {
        return [this](Result<nlohmann::json> r) {
            if (count++ == 0) promise.set_value(std::move(r));
        };
    }
    Result<nlohmann::json> get(std::chrono::milliseconds within = std::chrono::seconds(5)) {
        if (future.wait_for(within) != std::future_status::ready) return Error{"no answer"};
        return future.get();
    }
};

inline shell::PageCall page_call(std::string name, nlohmann::json args, shell::Reply reply) {
    shell::PageCall c;
    c.window = "palette";
    c.command = std::move(name);
    c.args = std::move(args);
    c.reply = std::move(reply);
    return c;
}

// The shell's state registered and the given windows present (hidden).
inline void prepare(shell::RecordingShell& app, std::initializer_list<const char*> windows) {
    app::manage_shell_state(app.state());
    for (const char* w : windows) app.add_window(w);
    app.monitors = std::vector<shell::Monitor>{{"m", {0, 0}, {1920, 1080}, 1, {}, {}}};
    app.cursor = shell::CursorPosition{5, 5};
}

}  // namespace tevu::test
