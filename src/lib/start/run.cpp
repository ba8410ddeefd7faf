#include "lib/start/run.hpp"

#include <pthread.h>

#include <unistd.h>
#include <cstdio>
#include <cstring>
#include <optional>

#include "config/config.hpp"
#include "lib/placement.hpp"
#include "platform/diag_log.hpp"
#include "platform/folders.hpp"
#include "shell/gtk/gtk_shell.hpp"

namespace tevu::app {

namespace {

constexpr size_t kContextStack = 8 * 1024 * 1024;

struct ContextJob {
    const PageTable* pages;
    std::optional<AppContext> context;
    bool panicked = false;
};

void* build_context(void* data) {
    auto* job = static_cast<ContextJob*>(data);
    pthread_setname_np(pthread_self(), "tevu-context");
    try {
        job->context = build_app_context(*job->pages);
    } catch (...) {
        panic_hook(panic_text_of(std::current_exception()));
        job->panicked = true;
    }
    return nullptr;
}

// The application context is built on its own thread with an 8 MiB stack while the
// main thread waits.
AppContext context_on_its_thread(const PageTable& pages) {
    ContextJob job{&pages, std::nullopt, false};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kContextStack);
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, build_context, &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) panic(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
    pthread_join(thread, nullptr);
    if (job.panicked || !job.context) {
        std::fputs("tevu: creating the application context panicked\n", stderr);
        std::fflush(stderr);
        ::_exit(101);
    }
    return std::move(*job.context);
}

[[noreturn]] void start(AppParts parts) {
    // 2. The builder with the shell's defaults; 3. the keyboard-shortcut service.
    shell::gtk::Builder builder;
    builder.global_shortcuts();
    // 4. The self-updater needs no registration: its loop is a background task of the
    // setup hook.

    // 5. Managed state: Auth, then ToastGen, UpdateReady, ShortcutUnbound.
    if (parts.manage_session_state) parts.manage_session_state(builder.state());
    manage_shell_state(builder.state());

    // 6. The router, the window-event handler, the setup hook. They live as long as
    // the process.
    auto* router = new Router();
    for (const auto& add : parts.commands) add(*router);
    builder.on_page_command(router->handler());
    // The dropdown's focus losses are noted whatever else handles window events: its
    // page's quiet hide depends on them.
    builder.on_window_event([extra = parts.window_events](shell::Shell& app, const shell::WindowEvent& event) {
        note_dropdown_focus(app, event);
        if (extra) extra(app, event);
    });
    auto setup_parts = std::make_shared<SetupParts>(parts.setup);
    builder.setup([setup_parts](shell::Shell& app) { return setup(app, *setup_parts); });

    // 7. The application context; 8. the application.
    AppContext context = context_on_its_thread(*parts.pages);
    auto app = builder.build(context);
    if (!app) panic("error while building tevu: " + app.error());

    // 9. The event loop, for good.
    auto reopen = parts.reopen;
    (*app)->run([reopen](shell::Shell& shell, const shell::RunEvent& event) { on_run_event(shell, event, reopen); });
}

}  // namespace

void run(AppParts parts) {
    // 1. The panic hook, before anything else can fail.
    install_panic_hook();
    // What earlier versions left readable by others is made private before anything is
    // read from or written to it.
    platform::tighten_data_folder();
    try {
        start(std::move(parts));
    } catch (...) {
        die_of(std::current_exception());
    }
}

}  // namespace tevu::app
