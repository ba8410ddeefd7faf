/*
 * Describes the status icon, its images and its menu to the shell, and turns the resulting events
 * into actions. build_tray fills the spec and routes menu choices to on_tray_menu and icon events
 * to on_tray_icon. The identifiers set in tray_menu are the ones on_tray_menu compares, so the two
 * must change together.
 */
#include "lib/tray.hpp"

#include <memory>
#include <string>

#include "config/config.hpp"
#include "config/icons.hpp"
#include "lib/lifecycle.hpp"
#include "lib/placement.hpp"
#include "lib/runtime.hpp"

namespace tevu::app {

std::span<const uint8_t> tray_icon_png() {
    std::string_view png = embedded_icon("tray.png");
    return {reinterpret_cast<const uint8_t*>(png.data()), png.size()};
}

std::vector<shell::StatusIconMenuItem> tray_menu() {
    const std::string brand(BRAND);
    return {
        {"open", "Open " + brand},
        {"capture", "Capture   " + std::string(kSummonKeyCaps)},
        {"", ""},
        {"signout", "Sign out"},
        {"quit", "Quit " + brand},
    };
}

void on_tray_menu(shell::Shell& app, std::string_view item, const TrayActions& actions) {
    if (item == "open") {
        if (actions.open) actions.open(app);
    } else if (item == "capture") {
        summon(app);
    } else if (item == "signout") {
        // An empty function would throw on the worker and be reported as a panic.
        if (!actions.sign_out) return;
        shell::Shell* handle = &app;
        // The task owns a copy of the function but only a pointer to the shell, which must outlive
        // it.
        spawn([handle, sign_out = actions.sign_out] { sign_out(*handle); });
    } else if (item == "quit") {
        app.exit(0);
    }
}

void on_tray_icon(shell::Shell& app, const shell::StatusIconEvent& event) {
    // Press and release arrive as separate states; acting on one of them keeps a click to a single
    // toggle.
    if (event.kind != shell::StatusIconEventKind::Click || event.button != shell::MouseButton::Left ||
        event.state != shell::ButtonState::Up)
        return;
    toggle_dropdown(app, event.rect);
}

Status build_tray(shell::Shell& app, TrayActions actions) {
    shell::StatusIconSpec spec;
    spec.id = kTrayId;
    spec.title = BRAND;
    auto png = tray_icon_png();
    spec.png.assign(png.begin(), png.end());
    spec.template_image = true;
    spec.symbolic_name = kTraySymbolicName;
    spec.symbolic_svg = embedded_icon("tevu-symbolic.svg");
    spec.outlined_name = kTrayOutlinedName;
    spec.outlined_svg = embedded_icon("tevu-tray.svg");
    spec.menu = tray_menu();
    // The callback shares ownership, so the actions outlive this call.
    auto shared = std::make_shared<TrayActions>(std::move(actions));
    spec.on_menu = [shared](shell::Shell& shell, const std::string& item) { on_tray_menu(shell, item, *shared); };
    spec.on_event = on_tray_icon;
    return app.create_status_icon(std::move(spec));
}

}  // namespace tevu::app
