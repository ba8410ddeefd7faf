#include "lib/tray.hpp"

#include <array>
#include <memory>
#include <string>

#include "config.hpp"
#include "lib/placement.hpp"
#include "lib/runtime.hpp"

namespace tevu::app {

namespace {

// Drawn at 4 x 4 samples per pixel: bars 5 wide with round ends, 12, 22 and 16 tall,
// 3 apart, then a dot of 6 on the same baseline; columns 7 to 36, rows 9 to 30.
constexpr std::array<uint8_t, 185> kIconPng = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52,
    0x00, 0x00, 0x00, 0x2c, 0x00, 0x00, 0x00, 0x2c, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1e, 0x84, 0x5a,
    0x01, 0x00, 0x00, 0x00, 0x80, 0x49, 0x44, 0x41, 0x54, 0x78, 0xda, 0xed, 0x95, 0x31, 0x0a, 0x00,
    0x21, 0x0c, 0x04, 0x7d, 0x92, 0x3f, 0xcd, 0x93, 0xee, 0x49, 0x3e, 0x21, 0x67, 0xe1, 0xc1, 0x15,
    0x81, 0x14, 0x8a, 0x2c, 0x3a, 0x03, 0x8b, 0x45, 0x9a, 0x29, 0xd6, 0xa4, 0x14, 0x00, 0x00, 0x80,
    0x8d, 0xd4, 0x9e, 0xa7, 0xc7, 0xc7, 0x5b, 0xd5, 0x85, 0x3f, 0x59, 0xff, 0x49, 0x4b, 0xe3, 0x41,
    0x10, 0x46, 0xf8, 0x24, 0x61, 0xb9, 0x2d, 0x92, 0x09, 0xcb, 0x6d, 0x91, 0x4c, 0x58, 0xae, 0x32,
    0x72, 0xc2, 0x59, 0x07, 0xe5, 0x84, 0xb3, 0x0e, 0xca, 0x09, 0xcf, 0x0a, 0x21, 0x8c, 0xf0, 0x0d,
    0xc2, 0xd6, 0xd3, 0x46, 0x4c, 0x5d, 0xd8, 0x82, 0xb9, 0x29, 0x0b, 0xb7, 0x60, 0xde, 0xae, 0x12,
    0xce, 0x0e, 0xc7, 0xec, 0x7c, 0x79, 0x25, 0xb2, 0xd3, 0x3c, 0x3b, 0x5f, 0xfe, 0xe9, 0x00, 0x00,
    0x00, 0x00, 0x8e, 0xe2, 0x05, 0x3c, 0x1c, 0x05, 0x42, 0xaf, 0x42, 0x7d, 0x04, 0x00, 0x00, 0x00,
    0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82,
};

// The glyph again, for panels that colour symbolic icons themselves; config/icons
// holds the same file for installing.
constexpr std::string_view kIconSvg = R"SVG(<svg xmlns="http://www.w3.org/2000/svg" width="44" height="44" viewBox="0 0 44 44">
  <style>.ColorScheme-Text { color: #2e3436; }</style>
  <g class="ColorScheme-Text" fill="currentColor">
    <rect x="7" y="19" width="5" height="12" rx="2.5"/>
    <rect x="15" y="9" width="5" height="22" rx="2.5"/>
    <rect x="23" y="15" width="5" height="16" rx="2.5"/>
    <circle cx="34" cy="28" r="3"/>
  </g>
</svg>
)SVG";

}  // namespace

std::span<const uint8_t> tray_icon_png() { return kIconPng; }

std::vector<shell::StatusIconMenuItem> tray_menu() {
    const std::string brand(BRAND);
    return {
        {"open", "Open " + brand},
        {"capture", "Capture   Super+Shift+Space"},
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
        if (!actions.sign_out) return;
        shell::Shell* handle = &app;
        spawn([handle, sign_out = actions.sign_out] { sign_out(*handle); });
    } else if (item == "quit") {
        app.exit(0);
    }
}

void on_tray_icon(shell::Shell& app, const shell::StatusIconEvent& event) {
    if (event.kind != shell::StatusIconEventKind::Click || event.button != shell::MouseButton::Left ||
        event.state != shell::ButtonState::Up)
        return;
    toggle_dropdown(app, event.rect);
}

Status build_tray(shell::Shell& app, TrayActions actions) {
    shell::StatusIconSpec spec;
    spec.id = kTrayId;
    spec.png.assign(kIconPng.begin(), kIconPng.end());
    spec.template_image = true;
    spec.symbolic_name = kTraySymbolicName;
    spec.symbolic_svg = kIconSvg;
    spec.menu = tray_menu();
    auto shared = std::make_shared<TrayActions>(std::move(actions));
    spec.on_menu = [shared](shell::Shell& shell, const std::string& item) { on_tray_menu(shell, item, *shared); };
    spec.on_event = on_tray_icon;
    return app.create_status_icon(std::move(spec));
}

}  // namespace tevu::app
