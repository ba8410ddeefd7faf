#pragma once
// The webview shell as the application sees it: windows by label, monitors and the
// cursor, events to the pages, the main loop, exit and restart. One implementation
// runs on GTK/WebKitGTK (gtk/), a recording double serves the unit tests (double/).
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/result.hpp"
#include "shell/state.hpp"

namespace tevu::shell {

struct PhysicalPosition {
    int32_t x = 0, y = 0;
    bool operator==(const PhysicalPosition&) const = default;
};
struct PhysicalSize {
    uint32_t width = 0, height = 0;
    bool operator==(const PhysicalSize&) const = default;
};
struct LogicalPosition {
    double x = 0, y = 0;
    bool operator==(const LogicalPosition&) const = default;
};
struct LogicalSize {
    double width = 0, height = 0;
    bool operator==(const LogicalSize&) const = default;
};

struct Monitor {
    std::string name;
    PhysicalPosition position;
    PhysicalSize size;
    double scale_factor = 1.0;  // physical pixels per logical pixel
    // What panels leave of it; an empty size when the desktop does not say.
    PhysicalPosition work_position;
    PhysicalSize work_size;
    bool operator==(const Monitor&) const = default;
};

// Which corner of a window its position names, and which stays put when its size
// changes later: the top-left, or the bottom-left for a window that opens upwards.
enum class Gravity { NorthWest, SouthWest };

// Physical pixels, in the space of monitor positions.
struct CursorPosition {
    double x = 0, y = 0;
};

enum class ActivationPolicy { Regular, Accessory };
enum class ShortcutState { Pressed, Released };

// Why a system-wide shortcut has no key.
enum class ShortcutProblem {
    Taken,     // another client holds the key
    NoPortal,  // a Wayland session in which no desktop portal offers global shortcuts
    NotBound,  // the desktop's portal answered without giving it a key
    Refused,   // refused for any other reason
};

struct ShortcutFailure {
    ShortcutProblem problem;
    std::string text;  // the service's error text
};

// Nothing: the shortcut is bound, or (where the service answers later) asked for.
using ShortcutOutcome = std::optional<ShortcutFailure>;

struct WindowSpec {
    std::string label;
    // A page path under the application's page origin ("palette.html"), or an absolute
    // remote address; only the former gets the page bridge.
    std::string url;
    std::string title;
    LogicalSize size;
    std::optional<LogicalSize> min_size;
    bool resizable = false;
    bool decorations = false;
    bool transparent = true;
    bool always_on_top = true;
    bool all_workspaces = true;
    bool skip_taskbar = true;  // false: in the taskbar while the activation policy is regular
    bool focusable = true;     // false: never takes focus, and its page is never focused
    bool shadow = true;
    bool closable = false;     // false: close requests are refused; the window stays
    double corner_radius = 0;  // rounded outline, logical pixels
    bool microphone = false;   // its local page may record from the microphone
    bool app_menu = false;     // the standard application menu: Ctrl+Q quits while the policy is regular
    // Label of an existing window whose web process this page joins.
    std::string share_process_with;
    // Label of a window that this one always stands above, whatever else is open.
    std::string stays_above;
    // Only blended over the desktop: without a compositor (no alpha) it would paint its
    // whole area opaque, so there it is never mapped.
    bool needs_compositor = false;
};

enum class WindowEventKind { CloseRequested, Focused, Unfocused };
struct WindowEvent {
    std::string label;
    WindowEventKind kind;
};

// The status icon: one per application, created once, kept until the process ends.
struct StatusIconRect {
    std::variant<PhysicalPosition, LogicalPosition> position;
    std::variant<PhysicalSize, LogicalSize> size;
};
enum class StatusIconEventKind { Click, DoubleClick, Enter, Move, Leave };
enum class MouseButton { Left, Right, Middle };
enum class ButtonState { Up, Down };
struct StatusIconEvent {
    StatusIconEventKind kind = StatusIconEventKind::Click;
    MouseButton button = MouseButton::Left;
    ButtonState state = ButtonState::Up;
    StatusIconRect rect;  // the icon's rectangle, as the tray knows it at the event
};
struct StatusIconMenuItem {
    std::string id;    // empty: a separator
    std::string text;  // shown as it stands: no mnemonics, no key equivalents
};

enum class RunEventKind { Ready, Reopen, Exit };
struct RunEvent {
    RunEventKind kind;
};

using Task = std::function<void()>;

// Answers one page call, once, from any thread.
using Reply = std::function<void(Result<nlohmann::json>)>;

// One application command from a local page.
struct PageCall {
    std::string window;      // label of the calling window
    std::string command;     // as the page sent it
    nlohmann::json args;     // the page's argument value (an object in practice)
    bool raw_bytes = false;  // the page sent bytes instead of a JSON value
    Reply reply;
};

class Shell;
class Window;

// The application's handler for page commands: false when it does not know the
// command, which the bridge then rejects with its own not-found error.
using CommandHandler = std::function<bool(Shell&, PageCall&&)>;
using WindowEventHandler = std::function<void(Shell&, const WindowEvent&)>;
using SetupHook = std::function<Status(Shell&)>;
using RunEventHandler = std::function<void(Shell&, const RunEvent&)>;
using ShortcutHandler = std::function<void(Shell&, ShortcutState)>;
// The outcome of a registration that a service answers later, on the main thread.
using ShortcutSettled = std::function<void(Shell&, const ShortcutOutcome&)>;

struct StatusIconSpec {
    std::string id;
    std::string title;            // the icon's title and tooltip where the tray shows them
    std::vector<uint8_t> png;     // the image, decoded by the shell
    bool template_image = false;  // only the alpha counts: drawn in the panel's colour where the tray tells it
    // The same glyph as a monochrome SVG under a symbolic icon name, which panels that
    // draw icons in their own colour use; the image stays the fallback.
    std::string symbolic_name;
    std::string symbolic_svg;
    // The glyph dark inside a light outline, for panels that draw icons as they are:
    // it shows on light and dark ones alike.
    std::string outlined_name;
    std::string outlined_svg;
    std::vector<StatusIconMenuItem> menu;  // opened by a right-button press
    std::function<void(Shell&, const std::string& item)> on_menu;
    std::function<void(Shell&, const StatusIconEvent&)> on_event;
};

// The application handle. Window operations may be issued from any thread: on the
// main thread they take effect at once, elsewhere they are posted to the main loop
// in order (queries wait for their answer). A window that does not exist answers an
// error; once the loop has ended every operation is dropped with an error.
class Shell {
public:
    virtual ~Shell() = default;

    // Windows.
    virtual Status create_window(const WindowSpec& spec) = 0;
    virtual bool has_window(std::string_view label) = 0;
    virtual Status show(std::string_view label) = 0;
    virtual Status hide(std::string_view label) = 0;
    virtual Status set_position(std::string_view label, PhysicalPosition position) = 0;
    virtual Status set_size(std::string_view label, PhysicalSize size) = 0;
    // For the positions set from now on; north-west until set.
    virtual Status set_gravity(std::string_view label, Gravity gravity) = 0;
    virtual Status set_focus(std::string_view label) = 0;
    virtual Result<bool> is_visible(std::string_view label) = 0;
    virtual Result<PhysicalPosition> outer_position(std::string_view label) = 0;
    virtual Result<double> scale_factor(std::string_view label) = 0;
    // Keeps the window on every workspace and above full-screen windows.
    virtual Status allow_over_fullscreen(std::string_view label) = 0;

    std::optional<Window> window(std::string_view label);

    // Screen.
    virtual Result<CursorPosition> cursor_position() = 0;
    virtual Result<std::vector<Monitor>> available_monitors() = 0;
    virtual Result<std::optional<Monitor>> primary_monitor() = 0;

    // Sends an event to every local page that listens to it.
    virtual Status emit(std::string_view event, const nlohmann::json& payload) = 0;

    // Main loop.
    virtual bool on_main_thread() const = 0;
    // Queues a task for the main loop; false when the loop has ended (the task is dropped).
    virtual bool post(Task task) = 0;
    // Runs the task on the main loop once the delay has passed; no thread waits for it.
    // False when the loop has ended (the task is dropped).
    virtual bool post_after(std::chrono::milliseconds delay, Task task) = 0;
    // At once on the main thread, otherwise posted.
    bool run_on_main(Task task);

    // Application.
    virtual ActivationPolicy activation_policy() const = 0;
    virtual Status set_activation_policy(ActivationPolicy policy) = 0;
    // Gives the keyboard back to the window that was active before one of ours took
    // it; does nothing when another application's window is active by now. Main thread.
    virtual void hand_back_focus() = 0;
    // Ends the loop; the process then exits with the status.
    virtual void exit(int status) = 0;
    // Starts the executable again with the same arguments and exits 0. On the main
    // thread it happens at once; elsewhere the loop is ended and the caller blocks.
    [[noreturn]] void restart() {
        do_restart();
        std::abort();  // do_restart never returns
    }
    // The error is the first of decoding the image, building the menu or the icon.
    virtual Status create_status_icon(StatusIconSpec spec) = 0;
    // Registers a system-wide shortcut ("ctrl+alt+space" notation). Where the service
    // answers later (a desktop portal) the call returns nothing and the answer goes to
    // `settled`; a failure known at once is returned and `settled` is not called.
    virtual ShortcutOutcome register_shortcut(std::string_view accelerator, ShortcutHandler handler,
                                              ShortcutSettled settled) = 0;
    // An action of the running application that other programs may activate (on the
    // session bus, by the application's id), run on the main thread.
    virtual void export_action(std::string_view name, std::function<void(Shell&)> handler) = 0;

    // Folders.
    virtual std::optional<std::filesystem::path> resources_dir() const = 0;

    // Managed state, registered before the loop runs and looked up by type.
    StateRegistry& state() { return state_; }
    const StateRegistry& state() const { return state_; }

protected:
    // Never returns (it may throw in a double).
    virtual void do_restart() = 0;

private:
    StateRegistry state_;
};

// A window found by label; every call addresses it by its label again, so a handle
// never dangles.
class Window {
public:
    Window(Shell& shell, std::string label) : shell_(&shell), label_(std::move(label)) {}
    const std::string& label() const { return label_; }
    Status show() { return shell_->show(label_); }
    Status hide() { return shell_->hide(label_); }
    Status set_position(PhysicalPosition p) { return shell_->set_position(label_, p); }
    Status set_size(PhysicalSize s) { return shell_->set_size(label_, s); }
    Status set_gravity(Gravity g) { return shell_->set_gravity(label_, g); }
    Status set_focus() { return shell_->set_focus(label_); }
    Result<bool> is_visible() { return shell_->is_visible(label_); }
    Result<PhysicalPosition> outer_position() { return shell_->outer_position(label_); }
    Result<double> scale_factor() { return shell_->scale_factor(label_); }

private:
    Shell* shell_;
    std::string label_;
};

inline std::optional<Window> Shell::window(std::string_view label) {
    if (!has_window(label)) return std::nullopt;
    return Window(*this, std::string(label));
}

inline bool Shell::run_on_main(Task task) {
    if (on_main_thread()) {
        task();
        return true;
    }
    return post(std::move(task));
}

}  // namespace tevu::shell
