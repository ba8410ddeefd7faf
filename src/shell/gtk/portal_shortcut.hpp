#pragma once
// A system-wide shortcut bound through the desktop portal's GlobalShortcuts interface,
// the way to have one in a Wayland session. Binding is a chain of portal requests whose
// answers arrive later on the main loop; the outcome is given once to `settled`.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/result.hpp"
#include "shell/shell.hpp"

namespace tevu::shell::gtk {

// "cmd+shift+space" -> "LOGO+SHIFT+space", the trigger notation the portal asks for.
Result<std::string> portal_trigger(std::string_view accelerator);

class PortalShortcut {
public:
    // Main thread. `settled` is called once, on the main thread.
    PortalShortcut(std::string accelerator, std::function<void(ShortcutState)> handler,
                   std::function<void(Status)> settled);
    ~PortalShortcut();
    PortalShortcut(const PortalShortcut&) = delete;
    PortalShortcut& operator=(const PortalShortcut&) = delete;

    struct Chain;

private:
    std::unique_ptr<Chain> chain_;
};

}  // namespace tevu::shell::gtk
