/*
 * Opens two ordinary windows and switches the activation policy to match them. Both open functions
 * take the same path: hide the dropdown, create the window if the shell has none under that label,
 * then raise it through bring_up. The way back is on_window_event, which turns a close request
 * into a hide and returns to the accessory policy once the other window is not visible either. No
 * window state is kept here; existence and visibility are asked of the shell on each call.
 */
#include "lib/on_demand.hpp"

#include <glib.h>

#include <memory>

#include "config/config.hpp"
#include "lib/placement.hpp"
#include "lib/windows.hpp"

namespace tevu::app {

namespace {

// Decorated, resizable, not on top, on one workspace, in the taskbar and with the
// standard application menu while the policy is regular, and refusing to close: a
// close request only hides it.
shell::WindowSpec ordinary(std::string_view label, std::string url, std::string title, double w, double h) {
    // Whatever is not overridden below keeps the value page_window gave it, so a change there
    // reaches both ordinary windows.
    auto s = page_window(label, std::move(url), std::move(title), w, h);
    s.resizable = true;
    s.decorations = true;
    s.transparent = false;
    s.always_on_top = false;
    s.all_workspaces = false;
    s.skip_taskbar = false;
    s.app_menu = true;
    return s;
}

// The results are dropped on purpose: a refused policy change must not keep the window from being
// shown and focused.
void bring_up(shell::Shell& app, std::string_view label) {
    (void)app.set_activation_policy(shell::ActivationPolicy::Regular);
    (void)app.show(label);
    (void)app.set_focus(label);
}

}  // namespace

shell::WindowSpec main_window_spec(std::string url) {
    return ordinary(kMain, std::move(url), std::string(BRAND), 1280, 850);
}

shell::WindowSpec settings_window_spec() {
    auto s = ordinary(kSettings, "settings.html", std::string(BRAND) + " " + "— Calendar sync", 600, 640);
    s.min_size = shell::LogicalSize{420, 420};
    return s;
}

bool is_absolute_url(const std::string& text) {
    GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (!uri) return false;
    // Web addresses need a host, and a host holds no blanks.
    std::string scheme = g_uri_get_scheme(uri);
    const char* host = g_uri_get_host(uri);
    bool web = scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp";
    bool usable = !web || (host && *host && std::string_view(host).find_first_of(" \t\n\r") == std::string_view::npos);
    // host points into uri, so the release has to wait until usable has been computed.
    g_uri_unref(uri);
    return usable;
}

void open_tevu(shell::Shell& app, const BaseUrl& api_base) {
    hide_dropdown_quiet(app);
    // The base URL is asked for only while the window does not exist; a later change of it does
    // not touch a window already made. An empty api_base gives an empty URL, which ends the call
    // with the dropdown hidden and the policy unchanged.
    if (!app.has_window(kMain)) {
        std::string url = api_base ? api_base() : std::string();
        if (!is_absolute_url(url)) return;
        if (!app.create_window(main_window_spec(url))) return;
    }
    bring_up(app, kMain);
}

void open_calendar_sync(shell::Shell& app) {
    hide_dropdown_quiet(app);
    if (!app.has_window(kSettings))
        if (!app.create_window(settings_window_spec())) return;
    bring_up(app, kSettings);
}

void on_window_event(shell::Shell& app, const shell::WindowEvent& event) {
    if (event.kind != shell::WindowEventKind::CloseRequested) return;
    if (event.label != kMain && event.label != kSettings) return;
    // The shell refuses the close (the window is not closable); it is only hidden.
    (void)app.hide(event.label);
    std::string_view other = event.label == kMain ? kSettings : kMain;
    // With settings still visible, closing main ends here and the policy stays regular. A failed
    // visibility query counts as not visible, so the accessory policy then returns.
    if (auto w = app.window(other)) {
        auto visible = w->is_visible();
        if (visible && *visible) return;
    }
    (void)app.set_activation_policy(shell::ActivationPolicy::Accessory);
    deactivate_app(app);
}

void register_window_commands(Router& router, BaseUrl api_base) {
    // Held by shared pointer so that the handler, and copies of it, keep one BaseUrl alive after
    // this function returns.
    auto base = std::make_shared<BaseUrl>(std::move(api_base));
    router.handle("open_tevu", [base](Call& call) -> Result<json> {
        open_tevu(call.app, *base);
        return json(nullptr);
    });
    router.handle("open_calendar_sync", null_after(open_calendar_sync));
}

}  // namespace tevu::app
