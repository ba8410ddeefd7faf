#pragma once
// A shell for unit tests: windows are records, every operation is appended to a log
// in the order issued, and the screen, the visibility answers and the shortcut
// service's outcome are set by the test.
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "shell/shell.hpp"

namespace tevu::shell {

class RecordingShell : public Shell {
public:
    struct WindowRecord {
        WindowSpec spec;
        bool visible = false;
        bool visibility_fails = false;  // is_visible answers an error
        PhysicalPosition position;
        PhysicalSize size;
        Gravity gravity = Gravity::NorthWest;
        double scale = 1.0;
    };

    // The log: "<label>.show", "<label>.position x,y", "<label>.size w,h", "<label>.focus",
    // "<label>.hide", "<label>.over_fullscreen", "create <label>", "emit <event> <payload>",
    // "hand_back_focus", "policy regular|accessory", "shortcut <accelerator>", "exit <status>",
    // "status_icon <id>".
    std::vector<std::string> log;
    std::map<std::string, WindowRecord, std::less<>> windows;

    Result<CursorPosition> cursor = Error{"no cursor"};
    Result<std::vector<Monitor>> monitors = std::vector<Monitor>{};
    Result<std::optional<Monitor>> primary = std::optional<Monitor>{};

    std::string fail_create;                                     // label whose creation fails
    ShortcutOutcome shortcut_outcome;                            // what register_shortcut answers
    ShortcutHandler shortcut_handler;                            // the registered handler
    ShortcutSettled shortcut_settled;                            // for a test to answer later
    std::map<std::string, std::function<void(Shell&)>> actions;  // exported by name
    Status status_icon_outcome = ok();                           // what create_status_icon answers
    std::optional<StatusIconSpec> status_icon;                   // the icon created
    Status policy_outcome = ok();
    bool main_thread = true;
    bool loop_ended = false;
    std::deque<Task> posted;  // tasks waiting for run_posted()
    struct Timer {
        std::chrono::milliseconds delay;
        Task task;
    };
    std::vector<Timer> timers;  // tasks of post_after, for a test to fire

    void add_window(const std::string& label, bool visible = false);
    // Runs the posted tasks in order, as the main loop would.
    void run_posted();
    // The log entries that start with the prefix.
    std::vector<std::string> entries(std::string_view prefix) const;

    Status create_window(const WindowSpec& spec) override;
    bool has_window(std::string_view label) override;
    Status show(std::string_view label) override;
    Status hide(std::string_view label) override;
    Status set_position(std::string_view label, PhysicalPosition position) override;
    Status set_size(std::string_view label, PhysicalSize size) override;
    Status set_gravity(std::string_view label, Gravity gravity) override;  // "<label>.gravity north-west"
    Status set_focus(std::string_view label) override;
    Result<bool> is_visible(std::string_view label) override;
    Result<PhysicalPosition> outer_position(std::string_view label) override;
    Result<double> scale_factor(std::string_view label) override;
    Status allow_over_fullscreen(std::string_view label) override;
    Result<CursorPosition> cursor_position() override { return cursor; }
    Result<std::vector<Monitor>> available_monitors() override { return monitors; }
    Result<std::optional<Monitor>> primary_monitor() override { return primary; }
    Status emit(std::string_view event, const nlohmann::json& payload) override;
    bool on_main_thread() const override { return main_thread; }
    bool post(Task task) override;
    bool post_after(std::chrono::milliseconds delay, Task task) override;
    ActivationPolicy activation_policy() const override { return policy_; }
    Status set_activation_policy(ActivationPolicy policy) override;
    void hand_back_focus() override { log.push_back("hand_back_focus"); }
    void exit(int status) override { log.push_back("exit " + std::to_string(status)); }
    void do_restart() override;  // throws std::logic_error("restart requested")
    ShortcutOutcome register_shortcut(std::string_view accelerator, ShortcutHandler handler,
                                      ShortcutSettled settled) override;
    void export_action(std::string_view name, std::function<void(Shell&)> handler) override;
    Status create_status_icon(StatusIconSpec spec) override;
    std::optional<std::filesystem::path> resources_dir() const override { return resources; }

    std::optional<std::filesystem::path> resources;

private:
    WindowRecord* find(std::string_view label);
    ActivationPolicy policy_ = ActivationPolicy::Regular;
};

}  // namespace tevu::shell
