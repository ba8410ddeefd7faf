#pragma once
// The webview shell over GTK 3 and WebKitGTK (webkit2gtk-4.1) on X11.
//
// One GApplication (id com.tevu.desktop) gives the single instance: a second launch
// activates the running one, which is the re-open request. Not a GtkApplication: its
// start-up waits on the session bus for a session manager and for the desktop portal
// to be started before anything of ours runs, and nothing here needs what it adds.
// Every window holds one WebKitWebView with its own user-content manager, so each
// page's calls are told apart by window; the resident pages share the palette's web
// process. Pages come from the embedded page table through the page scheme, local pages
// get the page bridge (window.__tevu) injected at document start, and their calls
// arrive through one script message handler with reply.
#include <atomic>
#include <deque>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config/config.hpp"
#include "platform/handle.hpp"
#include "shell/shell.hpp"

typedef struct _GApplication GApplication;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitSettings WebKitSettings;

namespace tevu::shell::gtk {

class ShortcutService;
class StatusIcon;

struct WindowRecord;  // gtk_shell_private.hpp

class GtkShell final : public Shell {
public:
    ~GtkShell() override;

    // Runs the event loop; the process ends when it does (with the status of the exit
    // request, or by restarting). A second instance hands its launch to the first as
    // a re-open request and ends with status 0.
    [[noreturn]] void run(RunEventHandler on_run_event);

    Status create_window(const WindowSpec& spec) override;
    bool has_window(std::string_view label) override;
    Status show(std::string_view label) override;
    Status hide(std::string_view label) override;
    Status set_position(std::string_view label, PhysicalPosition position) override;
    Status set_size(std::string_view label, PhysicalSize size) override;
    Status set_gravity(std::string_view label, Gravity gravity) override;
    Status set_focus(std::string_view label) override;
    Result<bool> is_visible(std::string_view label) override;
    Result<PhysicalPosition> outer_position(std::string_view label) override;
    Result<double> scale_factor(std::string_view label) override;
    Status allow_over_fullscreen(std::string_view label) override;
    Result<CursorPosition> cursor_position() override;
    Result<std::vector<Monitor>> available_monitors() override;
    Result<std::optional<Monitor>> primary_monitor() override;
    Status emit(std::string_view event, const nlohmann::json& payload) override;
    bool on_main_thread() const override;
    bool post(Task task) override;
    bool post_after(std::chrono::milliseconds delay, Task task) override;
    ActivationPolicy activation_policy() const override { return policy_.load(); }
    Status set_activation_policy(ActivationPolicy policy) override;
    void hand_back_focus() override;
    void exit(int status) override;
    void do_restart() override;
    ShortcutOutcome register_shortcut(std::string_view accelerator, ShortcutHandler handler,
                                      ShortcutSettled settled) override;
    void export_action(std::string_view name, std::function<void(Shell&)> handler) override;
    Status create_status_icon(StatusIconSpec spec) override;  // status_icon.cpp
    std::optional<std::filesystem::path> resources_dir() const override;

    // What the shell's windows, page bridge and page scheme share (gtk_shell_private.hpp).
    struct Private;
    Private& priv() { return *priv_; }

private:
    friend class Builder;
    friend void retire_window(WindowRecord*);
    GtkShell();

    // Runs f on the main thread and waits for its answer; an error once the loop ended.
    template <class T, class F>
    Result<T> on_main(F f);
    // Runs f with the named window's record on the main thread; no such window is an error.
    template <class T, class F>
    Result<T> on_window(std::string_view label, F f);
    WindowRecord* record(std::string_view label);
    Status create_window_now(const WindowSpec& spec);
    void link_stacking();
    bool composited() const;
    void watch_compositing();
    void retire(WindowRecord* record);
    bool is_ours(unsigned long xid);
    void clean_up();
    void follow_active_window();
    void remember_active_window();
    void drain();
    void finish_loop();
    [[noreturn]] void end_process();
    [[noreturn]] void restart_now();
    void run_setup();
    void apply_default_icon();

    // Set by the builder.
    gobject_ptr<GApplication> app_;
    gobject_ptr<WebKitWebContext> context_;
    gobject_ptr<WebKitSettings> settings_;
    std::unique_ptr<Private> priv_;
    const Icon* default_icon_ = nullptr;
    // The default icon at the small sizes only, for the windows kept out of the taskbar.
    object_list small_icons_;
    SetupHook setup_;
    RunEventHandler on_run_event_;
    std::unique_ptr<ShortcutService> shortcuts_;
    std::shared_ptr<StatusIcon> status_icon_;  // lives until the process ends
    std::filesystem::path executable_;         // as started, so a restart runs what is installed there now
    std::vector<std::string> arguments_;
    std::thread::id main_thread_;

    std::map<std::string, std::unique_ptr<WindowRecord>, std::less<>> windows_;
    std::vector<std::unique_ptr<WindowRecord>> retired_;  // closed windows; their signals may still fire
    unsigned long remembered_window_ = 0;                 // X window that had the keyboard before ours
    unsigned long active_ = 0;                            // the root's _NET_ACTIVE_WINDOW, followed
    std::atomic<ActivationPolicy> policy_{ActivationPolicy::Regular};
    bool launched_ = false;  // the first activation is our own launch, not a re-open

    std::mutex queue_mutex_;
    std::deque<Task> queue_;
    bool drain_scheduled_ = false;
    bool loop_ended_ = false;
    std::atomic<int> exit_status_{0};
    std::atomic<bool> restart_requested_{false};
};

// Collects the application's handlers and managed state, then builds the shell.
class Builder {
public:
    // Must be made on the main thread: the event loop will run there.
    Builder();
    ~Builder();

    // The system-wide keyboard-shortcut service, with no shortcut yet.
    Builder& global_shortcuts();
    StateRegistry& state() { return shell_->state(); }
    Builder& on_page_command(CommandHandler handler);
    Builder& on_window_event(WindowEventHandler handler);
    Builder& setup(SetupHook hook);

    // Opens the display and makes the web context with the page scheme; the error is
    // the shell's description of what failed.
    Result<std::unique_ptr<GtkShell>> build(const AppContext& context);

private:
    std::unique_ptr<GtkShell> shell_;
    bool shortcuts_ = false;
};

inline constexpr const char* kLoopEnded = "the event loop has ended";

template <class T, class F>
Result<T> GtkShell::on_main(F f) {
    if (on_main_thread()) return f();
    auto promise = std::make_shared<std::promise<Result<T>>>();
    auto answer = promise->get_future();
    if (!post([promise, f]() mutable { promise->set_value(f()); })) return fail(kLoopEnded);
    try {
        return answer.get();
    } catch (const std::future_error&) {
        return fail(kLoopEnded);
    }
}

}  // namespace tevu::shell::gtk
