/*
 * Assembles the GTK application shell and drives it until the process ends. Builder fills one
 * GtkShell, build() opens the display and prepares the web context, settings and GApplication, and
 * run() then owns the main thread and does not return. Work for the main thread goes through one
 * mutex-guarded queue that post() fills and drain() empties, until finish_loop() closes it. Both
 * ways out, a plain exit and a restart, destroy the windows first and leave by _exit. Monitor and
 * cursor coordinates are given in GDK units multiplied by the monitor's scale.
 */
#include "shell/gtk/gtk_shell.hpp"

#include <gtk/gtk.h>
#include <spawn.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>

#include "platform/diag_log.hpp"
#include "platform/folders.hpp"
#include "platform/handle.hpp"
#include "shell/gtk/gtk_shell_private.hpp"
#include "shell/gtk/page_scheme.hpp"
#include "shell/gtk/shortcut.hpp"
#include "shell/gtk/x11.hpp"
#include "shell/page_call.hpp"

extern char** environ;

namespace tevu::shell::gtk {

namespace {

// The kernel ends each argument with a NUL, so "app\0-x\0" yields "app" and "-x": after the
// second, start is 7, the text's size, and no empty third entry appears. An empty argument in the
// middle is kept. An unreadable file gives an empty list.
std::vector<std::string> own_arguments() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all{std::istreambuf_iterator<char>(in), {}};
    std::vector<std::string> args;
    size_t start = 0;
    while (start < all.size()) {
        size_t end = all.find('\0', start);
        if (end == std::string::npos) end = all.size();
        args.emplace_back(all.substr(start, end - start));
        start = end + 1;
    }
    return args;
}

// Valid only after build() has opened the display.
GdkDisplay* display() { return gdk_display_get_default(); }

// The largest icon a window kept out of the taskbar carries.
constexpr int kSmallIconSide = 64;

// GDK measures in logical units, so everything is multiplied by the scale factor: 1920 × 1080 at
// scale 2 is reported as 3840 × 2160. A monitor without a model gets an empty name.
Monitor monitor_of(GdkMonitor* m) {
    GdkRectangle g;
    gdk_monitor_get_geometry(m, &g);
    int scale = gdk_monitor_get_scale_factor(m);
    Monitor out;
    const char* model = gdk_monitor_get_model(m);
    out.name = model ? model : "";
    out.position = {g.x * scale, g.y * scale};
    // The clamp comes before the cast, since a negative size would wrap to a huge unsigned one.
    out.size = {static_cast<uint32_t>(std::max(0, g.width * scale)),
                static_cast<uint32_t>(std::max(0, g.height * scale))};
    out.scale_factor = scale;
    GdkRectangle work;
    gdk_monitor_get_workarea(m, &work);
    out.work_position = {work.x * scale, work.y * scale};
    out.work_size = {static_cast<uint32_t>(std::max(0, work.width * scale)),
                     static_cast<uint32_t>(std::max(0, work.height * scale))};
    return out;
}

}  // namespace

// ---- builder ----------------------------------------------------------------

Builder::Builder() : shell_(new GtkShell()) {
    // Whichever thread constructs the Builder counts as the main thread from here on, so it must
    // also be the one that calls run().
    shell_->main_thread_ = std::this_thread::get_id();
    shell_->executable_ = platform::executable_path().value_or(std::filesystem::path());
    auto args = own_arguments();
    // The program's own name goes, because restart_now() puts executable_ in front of these
    // arguments itself.
    if (!args.empty()) args.erase(args.begin());
    shell_->arguments_ = std::move(args);
}

Builder::~Builder() = default;

Builder& Builder::global_shortcuts() {
    // Only the wish is recorded; build() creates the service, which needs the application
    // identifier.
    shortcuts_ = true;
    return *this;
}

Builder& Builder::on_page_command(CommandHandler handler) {
    shell_->priv_->on_command = std::move(handler);
    return *this;
}

Builder& Builder::on_window_event(WindowEventHandler handler) {
    shell_->priv_->on_window_event = std::move(handler);
    return *this;
}

Builder& Builder::setup(SetupHook hook) {
    shell_->setup_ = std::move(hook);
    return *this;
}

// Works once per builder: success moves shell_ out, and a second call stops at the first check.
// After a failure the shell stays with the builder.
Result<std::unique_ptr<GtkShell>> Builder::build(const AppContext& context) {
    if (!shell_) return fail("the builder was used already");
    if (!context.pages) return fail("the application context has no page table");
    // The shortcut grab and the focus hand-back speak X11; Wayland sessions run us
    // through XWayland.
    gdk_set_allowed_backends("x11");
    if (!gtk_init_check(nullptr, nullptr)) return fail("failed to open the display");
    if (!is_x11_display()) return fail("the display is not an X11 display");

    GtkShell& s = *shell_;
    s.default_icon_ = context.default_icon;
    s.priv_->pages = context.pages;
    s.priv_->policy_text = context.config.csp;
    s.priv_->authority = context.authority;
    auto key = make_bridge_key();
    if (!key) return fail(key.error());
    s.priv_->bridge_key = std::move(*key);

    s.context_.reset(webkit_web_context_new());
    register_page_scheme(s.context_.get(), s);

    s.settings_.reset(webkit_settings_new());
    // Transparency works without accelerated compositing, and the pages cost a
    // third less memory without it.
    webkit_settings_set_hardware_acceleration_policy(s.settings_.get(), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_developer_extras(s.settings_.get(), FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(s.settings_.get(), FALSE);
    webkit_settings_set_enable_media_stream(s.settings_.get(), TRUE);

    s.app_.reset(g_application_new(std::string(context.config.identifier).c_str(), G_APPLICATION_DEFAULT_FLAGS));
    // GLib returns null for an identifier that is not a valid application id.
    if (!s.app_) return fail("invalid application id " + context.config.identifier);
    if (shortcuts_) s.shortcuts_ = std::make_unique<ShortcutService>(context.config.identifier);
    return std::move(shell_);
}

// ---- the loop ---------------------------------------------------------------

GtkShell::GtkShell() : priv_(std::make_unique<Private>()) {}

GtkShell::~GtkShell() = default;

// The signals are connected before registration because registering the primary instance emits
// startup, so run_setup() already runs inside g_application_register(). A second launch becomes a
// remote instance: it gets no startup, and its run call only passes the activation on.
void GtkShell::run(RunEventHandler on_run_event) {
    on_run_event_ = std::move(on_run_event);
    g_signal_connect(app_.get(), "startup", G_CALLBACK(+[](GApplication* app, gpointer self) {
                         // The loop is ours for the rest of the process, windows or not.
                         g_application_hold(app);
                         static_cast<GtkShell*>(self)->run_setup();
                     }),
                     this);
    g_signal_connect(app_.get(), "activate", G_CALLBACK(+[](GApplication*, gpointer self) {
                         auto* shell = static_cast<GtkShell*>(self);
                         // The first activation is this process's own launch. Later ones come from
                         // further launches and are reported as Reopen.
                         if (!shell->launched_) {
                             shell->launched_ = true;
                             return;
                         }
                         if (shell->on_run_event_) shell->on_run_event_(*shell, {RunEventKind::Reopen});
                     }),
                     this);

    gerror_ptr error;
    if (!g_application_register(G_APPLICATION(app_.get()), nullptr, error.out())) {
        // Without a session bus there is no single instance; run alone rather than not at all.
        std::fprintf(stderr, "tevu: single-instance check unavailable: %s\n", error.message("unknown").c_str());
        app_.reset();
        app_.reset(g_application_new(nullptr, G_APPLICATION_NON_UNIQUE));
        // The handlers above went with the old object, and its startup was not emitted when
        // registration failed. Setup therefore runs for the first time here, once
        // g_application_run() registers the replacement.
        g_signal_connect(app_.get(), "startup", G_CALLBACK(+[](GApplication* app, gpointer self) {
                             g_application_hold(app);
                             static_cast<GtkShell*>(self)->run_setup();
                         }),
                         this);
        // A non-unique application gets no launches from elsewhere, so there is nothing to reopen;
        // the empty handler keeps GLib from warning that activate is unhandled.
        g_signal_connect(app_.get(), "activate", G_CALLBACK(+[](GApplication*, gpointer) {}), this);
    }
    // The replacement application is still unregistered at this point, and GLib allows the remote
    // question only after registration, hence the first test.
    bool remote = g_application_get_is_registered(G_APPLICATION(app_.get())) &&
                  g_application_get_is_remote(G_APPLICATION(app_.get()));
    int status = g_application_run(G_APPLICATION(app_.get()), 0, nullptr);
    // A remote launch ends with the status of its forwarded run; otherwise the value stored by
    // exit() stands.
    if (remote) exit_status_ = status;
    // The queue closes before the Exit event, so a task posted from that handler is refused
    // instead of waiting for a loop that is gone.
    finish_loop();
    if (on_run_event_) on_run_event_(*this, {RunEventKind::Exit});
    end_process();
}

// The order matters to the hook: shortcuts are initialized before it runs, and Ready is sent only
// after it succeeded and the icons are set. A missing hook counts as success.
void GtkShell::run_setup() {
    if (shortcuts_) shortcuts_->init();
    watch_compositing();
    follow_active_window();
    Status done = setup_ ? setup_(*this) : ok();
    if (!done) {
        std::string text = "error encountered during setup hook: " + done.error();
        // Throwing and catching on the spot gives die_of() a current exception, so a failed setup
        // ends the program the same way as a throwing task in drain().
        try {
            panic("Failed to setup app: " + text);
        } catch (...) {
            die_of(std::current_exception());
        }
    }
    // Scaling it is work the shortcut's grab need not wait for.
    apply_default_icon();
    if (on_run_event_) on_run_event_(*this, {RunEventKind::Ready});
}

// Windows without an icon of their own (the web application, the settings) show this
// one in the taskbar and the window switcher. X11 carries at most 262,144 words of
// icon, less than one 512 × 512 image, so it goes as smaller copies. GTK gives a new
// default only to windows that had one when they were realized: those made before it
// get it as their own.
void GtkShell::apply_default_icon() {
    const Icon* icon = default_icon_;
    if (!icon || icon->rgba.empty()) return;
    // g_bytes_new copies the pixels, and the pixbuf made from them holds its own reference, which
    // is why bytes can be let go early.
    bytes_ptr bytes(g_bytes_new(icon->rgba.data(), icon->rgba.size()));
    // The pixels are tightly packed 8-bit RGBA, so a row is width × 4 bytes, 2048 for a width of
    // 512, and rgba must hold height such rows.
    gobject_ptr<GdkPixbuf> full(gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                          static_cast<int>(icon->width), static_cast<int>(icon->height),
                                                          static_cast<int>(icon->width * 4)));
    bytes.reset();
    object_list sizes;
    // Together these sizes have 89,600 pixels, one word each plus two words per image for its
    // dimensions, well below the limit.
    for (int side : {256, 128, 64, 48, 32, 16}) {
        GdkPixbuf* scaled = gdk_pixbuf_scale_simple(full.get(), side, side, GDK_INTERP_BILINEAR);
        // Appending can change the list's head, so the owner lets go of the old pointer first;
        // otherwise reset() would free a list still in use. The small list takes a reference of
        // its own to each image it shares.
        sizes.reset(g_list_append(sizes.release(), scaled));
        if (side <= kSmallIconSide) small_icons_.reset(g_list_append(small_icons_.release(), g_object_ref(scaled)));
    }
    gtk_window_set_default_icon_list(sizes.get());
    for (auto& [label, r] : windows_) {
        // A window that already carries its own icon keeps it.
        if (!r->window || gtk_window_get_icon(GTK_WINDOW(r->window))) continue;
        gtk_window_set_icon_list(GTK_WINDOW(r->window), r->spec.skip_taskbar ? small_icons_.get() : sizes.get());
    }
}

// Setting the flag and taking the queue happen under one lock, so no task can slip in between. The
// tasks are destroyed after the lock is released, so whatever their destructors set off does not
// run with the mutex held.
void GtkShell::finish_loop() {
    std::deque<Task> dropped;
    {
        std::lock_guard lock(queue_mutex_);
        loop_ended_ = true;
        dropped.swap(queue_);
    }
    // Dropping a task wakes whoever waits for its answer.
}

// The map is emptied before any widget is destroyed, so handlers fired by the destruction find no
// half-closed window in it. Records move to retired_ instead of being freed here. A second call,
// as when end_process() goes on to restart_now(), finds nothing left to close.
void GtkShell::clean_up() {
    // Release what the application holds: its windows and their pages.
    std::vector<std::unique_ptr<WindowRecord>> closing;
    for (auto& [label, record] : windows_) closing.push_back(std::move(record));
    windows_.clear();
    for (auto& record : closing) {
        if (record->window) gtk_widget_destroy(record->window);
        retired_.push_back(std::move(record));
    }
}

void GtkShell::end_process() {
    clean_up();
    if (restart_requested_) restart_now();
    // _exit skips the usual flushing of stdio buffers, so it is done by hand.
    std::fflush(nullptr);
    ::_exit(exit_status_.load());
}

bool GtkShell::on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

// Callable from any thread. False means the loop has ended and the task is dropped without
// running. One idle callback serves a whole batch: three posts before the loop turns schedule a
// single drain().
bool GtkShell::post(Task task) {
    std::lock_guard lock(queue_mutex_);
    if (loop_ended_) return false;
    queue_.push_back(std::move(task));
    if (!drain_scheduled_) {
        drain_scheduled_ = true;
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            +[](gpointer self) -> gboolean {
                static_cast<GtkShell*>(self)->drain();
                return G_SOURCE_REMOVE;
            },
            this, nullptr);
    }
    return true;
}

// True means the timer was started, not that the task will run, because post() can still refuse it
// when the time comes.
bool GtkShell::post_after(std::chrono::milliseconds delay, Task task) {
    {
        // The lock covers only this early check; the timer callback goes through post(), which
        // takes it again.
        std::lock_guard lock(queue_mutex_);
        if (loop_ended_) return false;
    }
    // A negative delay becomes 0, and one too long for GLib's unsigned counter is cut to
    // G_MAXUINT, about 49.7 days.
    auto ms = static_cast<guint>(std::clamp<std::chrono::milliseconds::rep>(delay.count(), 0, G_MAXUINT));
    // The timer runs the task through the queue, so it keeps the order and the panic
    // handling of posted tasks and is dropped once the loop has ended.
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, ms,
        +[](gpointer data) -> gboolean {
            // The source owns the pair and its destroy callback deletes it, so only the task is
            // moved out here.
            auto* timer = static_cast<std::pair<GtkShell*, Task>*>(data);
            (void)timer->first->post(std::move(timer->second));
            return G_SOURCE_REMOVE;
        },
        new std::pair<GtkShell*, Task>(this, std::move(task)),
        +[](gpointer data) { delete static_cast<std::pair<GtkShell*, Task>*>(data); });
    return true;
}

// Each task runs without the lock, so it may post more; those are picked up by this same loop in
// the order they arrived.
void GtkShell::drain() {
    for (;;) {
        Task task;
        {
            std::lock_guard lock(queue_mutex_);
            if (queue_.empty()) {
                // The flag is cleared under the lock that saw the queue empty. A post just after
                // it schedules a new drain, so no task is left stranded.
                drain_scheduled_ = false;
                return;
            }
            task = std::move(queue_.front());
            queue_.pop_front();
        }
        try {
            task();
        } catch (...) {
            die_of(std::current_exception());  // a panic on the main thread ends the program
        }
    }
}

void GtkShell::exit(int status) {
    // Stored before the loop is told to quit, so that end_process() finds it.
    exit_status_ = status;
    if (!run_on_main([this] { g_application_quit(G_APPLICATION(app_.get())); })) return;
}

// Does not return. The main thread restarts on the spot; any other thread sets the flag before
// asking the loop to quit, so end_process() sees it, and then sleeps until the process is gone.
// pause() returns after a handled signal, hence the loop.
void GtkShell::do_restart() {
    if (on_main_thread()) restart_now();
    restart_requested_ = true;
    (void)post([this] { g_application_quit(G_APPLICATION(app_.get())); });
    for (;;) ::pause();
}

void GtkShell::restart_now() {
    clean_up();
    // The running instance gives up the application name first, so the new process
    // becomes the primary instance instead of handing its launch back to us.
    if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(app_.get()))) {
        const char* id = g_application_get_application_id(G_APPLICATION(app_.get()));
        // The non-unique fallback application has no id and so no name to give up.
        if (id) {
            // The call waits at most two seconds, and its failure is ignored: the restart goes on
            // either way. The wrapper only frees the reply.
            variant_ptr(g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                    "org.freedesktop.DBus", "ReleaseName", g_variant_new("(s)", id),
                                                    nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr));
        }
    }
    std::fflush(nullptr);
    // Without a known executable path the process just ends and nothing is started in its place.
    if (!executable_.empty()) {
        std::vector<std::string> argv_text;
        argv_text.push_back(executable_.string());
        argv_text.insert(argv_text.end(), arguments_.begin(), arguments_.end());
        std::vector<char*> argv;
        // These pointers refer into argv_text, so they are taken only once it is complete; a later
        // insertion could move the strings.
        for (auto& a : argv_text) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid;
        (void)posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
    }
    ::_exit(0);
}

// ---- application ------------------------------------------------------------

Status GtkShell::set_activation_policy(ActivationPolicy policy) {
    // Accessory hides the windows from the taskbar and any other policy shows them again; windows
    // made with skip_taskbar are left alone.
    return on_main<Unit>([this, policy]() -> Status {
        policy_ = policy;
        // Windows that may show in the taskbar do so only under the regular policy.
        for (auto& [label, r] : windows_)
            if (!r->spec.skip_taskbar)
                gtk_window_set_skip_taskbar_hint(GTK_WINDOW(r->window), policy == ActivationPolicy::Accessory);
        return ok();
    });
}

ShortcutOutcome GtkShell::register_shortcut(std::string_view accelerator, ShortcutHandler handler,
                                            ShortcutSettled settled) {
    if (!shortcuts_)
        return ShortcutFailure{ShortcutProblem::Refused, "the keyboard-shortcut service is not registered"};
    // Filled on the main thread by bind(). It counts only if that call went through; otherwise its
    // error is returned as Refused. A result that comes later reaches the caller through settled,
    // which may be empty.
    ShortcutOutcome outcome;
    Status done = on_main<Unit>([&, a = std::string(accelerator)]() -> Status {
        outcome = shortcuts_->bind(
            a, [this, handler](ShortcutState state) { handler(*this, state); },
            [this, settled](ShortcutOutcome later) {
                if (settled) settled(*this, later);
            });
        return ok();
    });
    if (!done) return ShortcutFailure{ShortcutProblem::Refused, done.error()};
    return outcome;
}

// The action belongs to the GApplication, which keeps its own reference, and exporting a name
// again replaces the earlier action.
void GtkShell::export_action(std::string_view name, std::function<void(Shell&)> handler) {
    struct Bound {
        GtkShell* shell;
        std::function<void(Shell&)> run;
    };
    (void)on_main<Unit>([this, n = std::string(name), handler]() -> Status {
        gobject_ptr<GSimpleAction> action(g_simple_action_new(n.c_str(), nullptr));
        // The closure owns the Bound and deletes it when the handler is disconnected or the action
        // goes away.
        g_signal_connect_data(
            action.get(), "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer data) {
                auto* bound = static_cast<Bound*>(data);
                bound->run(*bound->shell);
            }),
            new Bound{this, handler}, +[](gpointer data, GClosure*) { delete static_cast<Bound*>(data); },
            G_CONNECT_DEFAULT);
        g_action_map_add_action(G_ACTION_MAP(app_.get()), G_ACTION(action.get()));
        return ok();
    });
}

std::optional<std::filesystem::path> GtkShell::resources_dir() const { return platform::resources_dir(); }

// ---- screen -----------------------------------------------------------------

Result<CursorPosition> GtkShell::cursor_position() {
    return on_main<CursorPosition>([]() -> Result<CursorPosition> {
        GdkSeat* seat = gdk_display_get_default_seat(display());
        GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
        if (!pointer) return fail("no pointer device");
        int x = 0, y = 0;
        gdk_device_get_position(pointer, nullptr, &x, &y);
        // The scale is that of the monitor under the pointer, 1 if there is none: a position of
        // 500, 300 at scale 2 becomes 1000, 600.
        GdkMonitor* m = gdk_display_get_monitor_at_point(display(), x, y);
        int scale = m ? gdk_monitor_get_scale_factor(m) : 1;
        return CursorPosition{static_cast<double>(x) * scale, static_cast<double>(y) * scale};
    });
}

Result<std::vector<Monitor>> GtkShell::available_monitors() {
    return on_main<std::vector<Monitor>>([]() -> Result<std::vector<Monitor>> {
        std::vector<Monitor> out;
        // A monitor can be missing for an index, in which case it is left out, so the list may be
        // shorter than n.
        int n = gdk_display_get_n_monitors(display());
        for (int i = 0; i < n; ++i)
            if (GdkMonitor* m = gdk_display_get_monitor(display(), i)) out.push_back(monitor_of(m));
        return out;
    });
}

Result<std::optional<Monitor>> GtkShell::primary_monitor() {
    return on_main<std::optional<Monitor>>([]() -> Result<std::optional<Monitor>> {
        GdkMonitor* m = gdk_display_get_primary_monitor(display());
        // Having no primary monitor is a success with an empty value, not an error.
        if (!m) return std::optional<Monitor>{};
        return std::optional<Monitor>(monitor_of(m));
    });
}

}  // namespace tevu::shell::gtk
