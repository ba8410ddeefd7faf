#pragma once
// The system-wide keyboard-shortcut service: an X11 key grab through keybinder, and in
// a Wayland session the desktop portal. "cmd" is the Super key. A key held down reports one press, however long the
// auto-repeat runs, and one release.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"
#include "shell/shell.hpp"

namespace tevu::shell::gtk {

// "cmd+shift+space" -> "<Super><Shift>space"; an error for an unknown modifier or a
// missing key.
Result<std::string> keybinder_accelerator(std::string_view accelerator);

// True in a Wayland session, where an X grab sees no keys while another application
// has focus.
bool wayland_session();

// The X time of the key press whose handler runs now; 0 anywhere else.
uint32_t shortcut_press_time();

class PortalShortcut;

class ShortcutService {
public:
    ShortcutService();
    ~ShortcutService();
    // After the display is open, before the first bind.
    void init();
    // An error at once, or ok() and the portal's answer later to `settled` (main
    // thread); `settled` is not called when the error comes at once.
    Status bind(const std::string& accelerator, std::function<void(ShortcutState)> handler,
                std::function<void(Status)> settled);

    struct Binding;

private:
    std::vector<std::unique_ptr<Binding>> bindings_;
    std::vector<std::unique_ptr<PortalShortcut>> portal_;
    bool initialised_ = false;
};

}  // namespace tevu::shell::gtk
