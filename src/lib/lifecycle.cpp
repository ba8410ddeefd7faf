#include "lib/lifecycle.hpp"

#include <memory>
#include <string>

#include "config/config.hpp"
#include "lib/placement.hpp"
#include "lib/windows.hpp"
#include "platform/diag_log.hpp"

namespace tevu::app {

void manage_shell_state(shell::StateRegistry& state) {
    state.manage(std::make_shared<ToastGen>());
    state.manage(std::make_shared<UpdateReady>());
    state.manage(std::make_shared<ShortcutUnbound>());
    state.manage(std::make_shared<DropdownFocus>());
    state.manage(std::make_shared<SummonAction>());
}

namespace {

nlohmann::json status_of(shell::Shell& app) {
    return shortcut_status(app.state().get<ShortcutUnbound>(), app.state().get<SummonAction>());
}

void note_shortcut_outcome(shell::Shell& app, const shell::ShortcutOutcome& outcome) {
    if (!outcome) return;
    // What a user without the key can do.
    log_diag(std::string(kShortcutFailurePrefix) + outcome->text +
             "; to summon the palette with a key, bind a shortcut of the desktop's own to the command "
             "gapplication action " +
             std::string(kBundleId) + " " + std::string(kSummonAction));
    auto& unbound = app.state().get<ShortcutUnbound>();
    unbound.problem.store(static_cast<int>(outcome->problem), std::memory_order_seq_cst);
    unbound.value.store(true, std::memory_order_seq_cst);
    // A portal answers after the pages have asked.
    (void)app.emit(kShortcutStatusEvent, status_of(app));
}

std::string_view reason_of(shell::ShortcutProblem problem) {
    switch (problem) {
        case shell::ShortcutProblem::Taken:
            return "taken";
        case shell::ShortcutProblem::NoPortal:
            return "no_portal";
        case shell::ShortcutProblem::NotBound:
            return "not_bound";
        case shell::ShortcutProblem::Refused:
            break;
    }
    return "refused";
}

}  // namespace

Status setup(shell::Shell& app, const SetupParts& parts) {
    (void)app.set_activation_policy(shell::ActivationPolicy::Accessory);
    // The key first: the web views ask the accessibility bus for its address and the
    // status icon waits for the panel, either of which may have to be started first.
    // Nothing reaches the handler before this hook has returned.
    note_shortcut_outcome(app, app.register_shortcut(kSummonShortcut, on_summon_shortcut, note_shortcut_outcome));
    // The same toggle for a desktop's own shortcut settings, which reach it where no
    // global shortcut can be had (Wayland).
    app.export_action(kSummonAction,
                      [](shell::Shell& shell) { on_summon_action(shell, std::chrono::steady_clock::now()); });
    if (auto built = build_windows(app); !built) return built;
    if (parts.build_tray)
        if (auto built = parts.build_tray(app); !built) return built;
    for (const auto& start : parts.background) start(app);
    return ok();
}

void on_summon_shortcut(shell::Shell& app, shell::ShortcutState state) {
    if (state == shell::ShortcutState::Released) return;
    if (palette_visible(app))
        dismiss(app);
    else
        summon(app);
}

bool take_summon_activation(SummonAction& action, std::chrono::steady_clock::time_point now) {
    bool press = !action.last || now - *action.last >= kSummonActionQuiet;
    action.last = now;
    return press;
}

void on_summon_action(shell::Shell& app, std::chrono::steady_clock::time_point now) {
    auto& action = app.state().get<SummonAction>();
    // Told before the toggle, so the palette drawn by it knows.
    if (!action.used.exchange(true, std::memory_order_seq_cst)) (void)app.emit(kShortcutStatusEvent, status_of(app));
    if (take_summon_activation(action, now)) on_summon_shortcut(app, shell::ShortcutState::Pressed);
}

void on_run_event(shell::Shell& app, const shell::RunEvent& event, const std::function<void(shell::Shell&)>& reopen) {
    if (event.kind == shell::RunEventKind::Reopen && reopen) reopen(app);
}

nlohmann::json shortcut_status(const ShortcutUnbound& unbound, const SummonAction& action) {
    bool bound = !unbound.value.load(std::memory_order_seq_cst);
    nlohmann::json answer = {{"bound", bound}, {"action_used", action.used.load(std::memory_order_seq_cst)}};
    if (!bound)
        answer["reason"] =
            reason_of(static_cast<shell::ShortcutProblem>(unbound.problem.load(std::memory_order_seq_cst)));
    return answer;
}

void register_shell_commands(Router& router) {
    router.handle("summon_palette", null_after(summon));
    router.handle("dismiss_palette", null_after(dismiss));
    router.handle("capture_now", null_after(capture_now));
    router.handle("hide_dropdown", null_after(hide_dropdown));
    router.handle("hide_dropdown_quiet", null_after(hide_dropdown_after_focus_loss));
    router.handle("shortcut_status", [](Call& call) -> Result<json> { return status_of(call.app); });
}

}  // namespace tevu::app
