#include "lib/lifecycle.hpp"

#include <memory>
#include <string>

#include "lib/placement.hpp"
#include "lib/windows.hpp"
#include "platform/diag_log.hpp"

namespace tevu::app {

void manage_shell_state(shell::StateRegistry& state) {
    state.manage(std::make_shared<ToastGen>());
    state.manage(std::make_shared<UpdateReady>());
    state.manage(std::make_shared<ShortcutUnbound>());
    state.manage(std::make_shared<DropdownFocus>());
}

Status setup(shell::Shell& app, const SetupParts& parts) {
    (void)app.set_activation_policy(shell::ActivationPolicy::Accessory);
    if (auto built = build_windows(app); !built) return built;
    if (parts.build_tray)
        if (auto built = parts.build_tray(app); !built) return built;
    for (const auto& start : parts.background) start(app);
    auto outcome = [](shell::Shell& shell, const Status& bound) {
        if (bound) return;
        log_diag(std::string(kShortcutFailurePrefix) + bound.error());
        shell.state().get<ShortcutUnbound>().value.store(true, std::memory_order_seq_cst);
    };
    outcome(app, app.register_shortcut(kSummonShortcut, on_summon_shortcut, outcome));
    // The same toggle for a desktop's own shortcut settings, which reach it where no
    // global shortcut can be had (Wayland).
    app.export_action(kSummonAction,
                      [](shell::Shell& shell) { on_summon_shortcut(shell, shell::ShortcutState::Pressed); });
    return ok();
}

void on_summon_shortcut(shell::Shell& app, shell::ShortcutState state) {
    if (state == shell::ShortcutState::Released) return;
    if (palette_visible(app))
        dismiss(app);
    else
        summon(app);
}

void on_run_event(shell::Shell& app, const shell::RunEvent& event, const std::function<void(shell::Shell&)>& reopen) {
    if (event.kind == shell::RunEventKind::Reopen && reopen) reopen(app);
}

nlohmann::json shortcut_status(const ShortcutUnbound& unbound) {
    return {{"bound", !unbound.value.load(std::memory_order_seq_cst)}};
}

void register_shell_commands(Router& router) {
    router.handle("summon_palette", null_after(summon));
    router.handle("dismiss_palette", null_after(dismiss));
    router.handle("capture_now", null_after(capture_now));
    router.handle("hide_dropdown", null_after(hide_dropdown));
    router.handle("hide_dropdown_quiet", null_after(hide_dropdown_after_focus_loss));
    router.handle("shortcut_status",
                  [](Call& call) -> Result<json> { return shortcut_status(call.app.state().get<ShortcutUnbound>()); });
}

}  // namespace tevu::app
