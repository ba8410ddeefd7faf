#include "updater/commands.hpp"

#include <mutex>
#include <string>

#include "auth/auth.hpp"
#include "config/config.hpp"
#include "lib/runtime.hpp"

namespace tevu::updater {

using nlohmann::json;

json update_status(app::UpdateReady& ready) {
    std::lock_guard lock(ready.mutex);
    return ready.version ? json(*ready.version) : json(nullptr);
}

void register_update_commands(app::Router& router) {
    router.handle("get_version", [](app::Call&) -> Result<json> { return json(std::string(kVersion)); });
    router.handle("update_status", [](app::Call& call) -> Result<json> {
        return update_status(call.app.state().get<app::UpdateReady>());
    });
    // Never answers: the process is replaced. (The return only satisfies the
    // compiler, which cannot see the virtual call's noreturn.)
    router.handle("restart_now", [](app::Call& call) -> Result<json> {
        call.app.restart();
        return json(nullptr);
    });
}

void spawn_update_loop(shell::Shell& app, LoopHooks hooks) {
    app::UpdateReady& ready = app.state().get<app::UpdateReady>();
    hooks.installed_version = [&ready] {
        std::lock_guard lock(ready.mutex);
        return ready.version;
    };
    hooks.set_installed_version = [&ready](const std::string& version) {
        std::lock_guard lock(ready.mutex);
        ready.version = version;
    };
    app::spawn([hooks = std::move(hooks)] { run_update_loop(hooks); });
}

void spawn_update_check(shell::Shell& app) {
    LoopHooks hooks;
    // The service side's HTTP client: one connection cache for the whole process.
    const platform::HttpClient& client = *app.state().get<auth::Auth>().client;
    hooks.obtain_updater = [&client] { return configured_updater(http_fetcher(client)); };
    spawn_update_loop(app, std::move(hooks));
}

}  // namespace tevu::updater
