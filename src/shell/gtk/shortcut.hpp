#pragma once
// The system-wide keyboard-shortcut service: an X11 key grab through keybinder, and in
// a Wayland session the desktop portal. "cmd" is the Super key. A key held down reports
// one press, however long the auto-repeat runs, and one release.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"
#include "shell/shell.hpp"

namespace tevu::shell::gtk {

// "ctrl+alt+space" -> "<Control><Alt>space"; an error for an unknown modifier or a
// missing key.
Result<std::string> keybinder_accelerator(std::string_view accelerator);

// "ctrl+alt+space" -> "Ctrl+Alt+Space": the key as the user reads it.
std::string shortcut_label(std::string_view accelerator);

// True in a Wayland session, where an X grab sees no keys while another application
// has focus.
bool wayland_session();

// The X time of the key press whose handler runs now; 0 anywhere else.
uint32_t shortcut_press_time();

class PortalShortcut;

class ShortcutService {
public:
    // `app_id` names the application to a desktop portal, which keeps the key it gave
    // under that name from one run to the next.
    explicit ShortcutService(std::string app_id);
    ~ShortcutService();
    // After the display is open, before the first bind.
    void init();
    // A failure at once, or nothing and the portal's answer later to `settled` (main
    // thread); `settled` is not called when the failure comes at once.
    ShortcutOutcome bind(const std::string& accelerator, std::function<void(ShortcutState)> handler,
                         std::function<void(ShortcutOutcome)> settled);

    struct Binding;

private:
    std::string app_id_;
    std::vector<std::unique_ptr<Binding>> bindings_;
    std::vector<std::unique_ptr<PortalShortcut>> portal_;
    bool initialised_ = false;
};

}  // namespace tevu::shell::gtk
