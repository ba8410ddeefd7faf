/*
 * Answers the shell interface from memory, so a test can check what was asked for and in which
 * order. Operations that change a window look its label up in one map, fail with a shared error
 * text when it is absent, and otherwise log the call and keep any new state in the record. Posted
 * tasks and timers are only stored: run_posted() drains the tasks, and the test fires the timers.
 * Outcomes set beforehand decide whether shortcuts, the status icon and policy changes succeed.
 */
#include "shell/double/recording_shell.hpp"

#include <stdexcept>

namespace tevu::shell {

namespace {
Error missing(std::string_view label) { return fail("window not found: " + std::string(label)); }
}  // namespace

// Null means no such label. The pointer stays good while other windows are added, since map nodes
// do not move.
RecordingShell::WindowRecord* RecordingShell::find(std::string_view label) {
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : &it->second;
}

// Leaves no log line, unlike create_window, so a test's preparation stays out of the log it
// checks. A record already under the label is overwritten.
void RecordingShell::add_window(const std::string& label, bool visible) {
    WindowRecord r;
    r.spec.label = label;
    r.visible = visible;
    windows[label] = r;
}

void RecordingShell::run_posted() {
    while (!posted.empty()) {
        auto task = std::move(posted.front());
        // The task leaves the queue before it runs, so whatever it posts goes to the end and still
        // runs in this call. A task that keeps posting itself keeps the loop going.
        posted.pop_front();
        bool was = main_thread;
        // A task sees itself on the main thread whatever the test has set; the earlier answer
        // returns after it.
        main_thread = true;
        task();
        main_thread = was;
    }
}

std::vector<std::string> RecordingShell::entries(std::string_view prefix) const {
    std::vector<std::string> out;
    // Plain leading text is compared: "main.s" matches both "main.show" and "main.size 3,4", and
    // an empty prefix returns the whole log.
    for (const auto& e : log)
        if (std::string_view(e).substr(0, prefix.size()) == prefix) out.push_back(e);
    return out;
}

Status RecordingShell::create_window(const WindowSpec& spec) {
    // Both refusals come before the log line, so a failed creation changes neither the log nor the
    // map.
    if (spec.label == fail_create) return fail("cannot create window " + spec.label);
    if (find(spec.label)) return fail("a window labelled " + spec.label + " already exists");
    log.push_back("create " + spec.label);
    WindowRecord r;
    r.spec = spec;
    // Taken over without scaling, which fits the scale of 1.0 that a new record starts with.
    r.size = {static_cast<uint32_t>(spec.size.width), static_cast<uint32_t>(spec.size.height)};
    windows[spec.label] = r;
    return ok();
}

bool RecordingShell::has_window(std::string_view label) { return find(label) != nullptr; }

Status RecordingShell::show(std::string_view label) {
    auto* w = find(label);
    if (!w) return missing(label);
    log.push_back(std::string(label) + ".show");
    w->visible = true;
    return ok();
}

Status RecordingShell::hide(std::string_view label) {
    auto* w = find(label);
    if (!w) return missing(label);
    log.push_back(std::string(label) + ".hide");
    w->visible = false;
    return ok();
}

Status RecordingShell::set_position(std::string_view label, PhysicalPosition p) {
    auto* w = find(label);
    if (!w) return missing(label);
    log.push_back(std::string(label) + ".position " + std::to_string(p.x) + "," + std::to_string(p.y));
    w->position = p;
    return ok();
}

Status RecordingShell::set_size(std::string_view label, PhysicalSize s) {
    auto* w = find(label);
    if (!w) return missing(label);
    log.push_back(std::string(label) + ".size " + std::to_string(s.width) + "," + std::to_string(s.height));
    w->size = s;
    return ok();
}

Status RecordingShell::set_gravity(std::string_view label, Gravity g) {
    auto* w = find(label);
    if (!w) return missing(label);
    log.push_back(std::string(label) + ".gravity " + (g == Gravity::SouthWest ? "south-west" : "north-west"));
    w->gravity = g;
    return ok();
}

Status RecordingShell::set_focus(std::string_view label) {
    if (!find(label)) return missing(label);
    log.push_back(std::string(label) + ".focus");
    return ok();
}

Result<bool> RecordingShell::is_visible(std::string_view label) {
    auto* w = find(label);
    if (!w) return missing(label);
    // Lets a test reach the failing answer with a window that does exist.
    if (w->visibility_fails) return fail("visibility unknown");
    return w->visible;
}

Result<PhysicalPosition> RecordingShell::outer_position(std::string_view label) {
    auto* w = find(label);
    if (!w) return missing(label);
    return w->position;
}

Result<double> RecordingShell::scale_factor(std::string_view label) {
    auto* w = find(label);
    if (!w) return missing(label);
    return w->scale;
}

Status RecordingShell::allow_over_fullscreen(std::string_view label) {
    if (!find(label)) return missing(label);
    log.push_back(std::string(label) + ".over_fullscreen");
    return ok();
}

Status RecordingShell::emit(std::string_view event, const nlohmann::json& payload) {
    log.push_back("emit " + std::string(event) + " " + payload.dump());
    return ok();
}

bool RecordingShell::post(Task task) {
    // False tells the caller that the task was not queued and will not run.
    if (loop_ended) return false;
    posted.push_back(std::move(task));
    return true;
}

bool RecordingShell::post_after(std::chrono::milliseconds delay, Task task) {
    if (loop_ended) return false;
    // No clock runs here: the delay is kept as data, and run_posted() does not look at timers.
    timers.push_back({delay, std::move(task)});
    return true;
}

Status RecordingShell::set_activation_policy(ActivationPolicy policy) {
    // A refusal leaves both the policy and the log as they were.
    if (!policy_outcome) return policy_outcome;
    policy_ = policy;
    log.push_back(policy == ActivationPolicy::Regular ? "policy regular" : "policy accessory");
    return ok();
}

// The exception stands in for a restart, so control does not go back to the caller.
void RecordingShell::do_restart() { throw std::logic_error("restart requested"); }

ShortcutOutcome RecordingShell::register_shortcut(std::string_view accelerator, ShortcutHandler handler,
                                                  ShortcutSettled settled) {
    // Logged before the outcome is looked at, so a refused attempt shows up too; the handlers are
    // kept only when the outcome is empty.
    log.push_back("shortcut " + std::string(accelerator));
    if (shortcut_outcome) return shortcut_outcome;
    shortcut_handler = std::move(handler);
    shortcut_settled = std::move(settled);
    return std::nullopt;
}

void RecordingShell::export_action(std::string_view name, std::function<void(Shell&)> handler) {
    log.push_back("action " + std::string(name));
    // A second export under one name replaces the first handler, though the log shows both.
    actions[std::string(name)] = std::move(handler);
}

Status RecordingShell::create_status_icon(StatusIconSpec spec) {
    // A refused icon is not logged, unlike a refused shortcut.
    if (!status_icon_outcome) return status_icon_outcome;
    log.push_back("status_icon " + spec.id);
    status_icon = std::move(spec);
    return ok();
}

}  // namespace tevu::shell
