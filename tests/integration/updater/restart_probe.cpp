// A stand-in tevu-desktop for the restart test: the real GTK shell, the update
// commands and the update loop against a loopback release server. After the first
// pass it asks update_status and get_version as the dropdown would, appends the
// answers to $TEVU_TEST_MARKER and calls restart_now; without an installed update it
// exits with status 3 instead.
//   restart_probe <manifest url> <public key> [arguments kept for the restart...]
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "config/config.hpp"
#include "lib/lifecycle.hpp"
#include "lib/router.hpp"
#include "platform/diag_log.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "updater/commands.hpp"

using namespace tevu;
using nlohmann::json;

namespace {

void append_marker(const std::string& line) {
    const char* path = std::getenv("TEVU_TEST_MARKER");
    if (!path) return;
    int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    std::string text = line + "\n";
    (void)!::write(fd, text.data(), text.size());
    ::close(fd);
}

json ask(shell::Shell& app, const app::Router& router, const char* command) {
    json answer = "no answer";
    router.dispatch(app, shell::PageCall{"dropdown", command, json::object(), false,
                                         [&answer](Result<json> r) { answer = r ? *r : json("error: " + r.error()); }});
    return answer;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    install_panic_hook();
    std::string url = argv[1], pubkey = argv[2];

    shell::gtk::Builder builder;
    app::manage_shell_state(builder.state());
    auto* router = new app::Router();
    updater::register_update_commands(*router);
    builder.on_page_command(router->handler());
    builder.setup([url, pubkey, router](shell::Shell& app) -> Status {
        auto folder = app.resources_dir();
        updater::LoopHooks hooks;
        hooks.obtain_updater = [url, pubkey, folder] {
            auto fetcher = updater::http_fetcher();
            if (!fetcher) return Result<updater::Updater>(Error{fetcher.error()});
            return updater::Updater::create({{url}, pubkey, std::string(kVersion), *folder}, *fetcher);
        };
        hooks.sleep = [&app, router, folder](std::chrono::seconds) {
            app.post([&app, router, folder] {
                // The helper beside the app must still be found after an install.
                if (app.resources_dir() != folder)
                    append_marker("probe resources moved to " + app.resources_dir().value_or("").string());
                json status = ask(app, *router, "update_status");
                append_marker("probe update_status=" + status.dump() +
                              " get_version=" + ask(app, *router, "get_version").dump());
                if (status.is_null()) {
                    app.exit(3);
                    return;
                }
                ask(app, *router, "restart_now");
            });
            for (;;) ::pause();  // the process ends from the main loop
        };
        updater::spawn_update_loop(app, hooks);
        return ok();
    });
    auto context = build_app_context(embedded_pages());
    auto app = builder.build(context);
    if (!app) {
        std::fprintf(stderr, "restart_probe: %s\n", app.error().c_str());
        return 2;
    }
    (*app)->run({});
}
