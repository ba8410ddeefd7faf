/*
 * Puts together what start-up runs: the command registrations, the tray, the background work and
 * the window callbacks. production_parts() fills one AppParts value and takes both the tray menu
 * and the reopen behaviour from production_tray_actions(), so the two open the application the
 * same way.
 */
#include "production.hpp"

#include "api/commands.hpp"
#include "api/routes.hpp"
#include "auth/keychain.hpp"
#include "eventkit/commands.hpp"
#include "lib/clipboard.hpp"
#include "lib/on_demand.hpp"
#include "lib/receipts.hpp"
#include "queue/routes.hpp"
#include "updater/commands.hpp"

namespace tevu::app {

TrayActions production_tray_actions() {
    TrayActions actions;
    actions.open = [](shell::Shell& app) { open_tevu(app, auth::api_base); };
    // The result of the sign-out call is discarded; the palette learns the outcome from the
    // events. The callback holds the shell by reference, so the shell must outlive it.
    actions.sign_out = [](shell::Shell& app) {
        (void)api::sign_out(app.state().get<auth::Auth>(),
                            [&app](std::string_view event) { emit_while_palette(app, event); });
    };
    return actions;
}

AppParts production_parts() {
    AppParts parts;
    parts.pages = &embedded_pages();
    parts.manage_session_state = api::manage_auth;
    parts.commands = {register_shell_commands,
                      [](Router& router) { api::register_commands(router, eventkit::after_sign_in); },
                      queue::register_commands,
                      updater::register_update_commands,
                      eventkit::register_commands,
                      register_copy_command,
                      [](Router& router) { register_receipt_commands(router); },
                      [](Router& router) { register_window_commands(router, auth::api_base); }};
    parts.setup.build_tray = [](shell::Shell& app) { return build_tray(app, production_tray_actions()); };
    // The palette hears of a refused session before the launch sync can find one.
    parts.setup.background = {api::tell_palette_when_refused, updater::spawn_update_check, eventkit::spawn_launch_sync};
    parts.window_events = on_window_event;
    // Taken from a second TrayActions value, as the one for the tray is made later, inside
    // build_tray.
    parts.reopen = production_tray_actions().open;
    return parts;
}

}  // namespace tevu::app
