/*
 * Describes the four resident windows and has the shell create them. build_windows makes all of
 * them before asking for any to be kept over full-screen applications. That request and the
 * handing back of focus are main-thread tasks whose results are dropped.
 */
#include "lib/windows.hpp"

#include <string>

#include "config/config.hpp"
#include "lib/placement.hpp"
#include "lib/receipts.hpp"

namespace tevu::app {

shell::WindowSpec page_window(std::string_view label, std::string url, std::string title, double w, double h) {
    shell::WindowSpec s;
    s.label = label;
    s.url = std::move(url);
    s.title = std::move(title);
    s.size = {w, h};
    return s;
}

std::array<shell::WindowSpec, 4> resident_window_specs() {
    const std::string brand(BRAND);
    auto palette = page_window(kPalette, "palette.html", brand, PALETTE_W, 132);
    palette.corner_radius = kPaletteRadius;
    palette.microphone = true;  // dictation
    // The overlay is created last, so this label names a window that does not exist yet when the
    // palette is made.
    palette.stays_above = kOverlay;

    auto toast = page_window(kToast, "toast.html", brand + " receipt", kToastWidth, 62);
    toast.focusable = false;
    toast.corner_radius = kCardRadius;
    // The palette is first in the returned array, so it exists before the windows that share its
    // process.
    toast.share_process_with = kPalette;

    auto dropdown = page_window(kDropdown, "menubar.html", brand + " agenda", kDropdownWidth, 300);
    dropdown.corner_radius = kCardRadius;
    dropdown.share_process_with = kPalette;

    auto overlay = page_window(kOverlay, "overlay.html", "", 1440, 900);
    overlay.focusable = false;
    overlay.shadow = false;
    overlay.needs_compositor = true;
    overlay.share_process_with = kPalette;

    return {palette, toast, dropdown, overlay};
}

Status build_windows(shell::Shell& app) {
    auto specs = resident_window_specs();
    // On a failure the windows already made stay.
    for (const auto& spec : specs)
        if (auto made = app.create_window(spec); !made) return made;
    for (const auto& spec : specs) allow_over_fullscreen(app, spec.label);
    return ok();
}

void deactivate_app(shell::Shell& app) {
    shell::Shell* handle = &app;
    (void)app.run_on_main([handle] {
        // Does nothing if the task finds itself on another thread.
        if (handle->on_main_thread()) handle->hand_back_focus();
    });
}

void allow_over_fullscreen(shell::Shell& app, std::string_view label) {
    // The label is copied into the task, which may run after the caller's view has expired.
    shell::Shell* handle = &app;
    (void)app.run_on_main([handle, l = std::string(label)] { (void)handle->allow_over_fullscreen(l); });
}

}  // namespace tevu::app
