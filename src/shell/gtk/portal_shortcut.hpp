#pragma once
// A system-wide shortcut bound through the desktop portal's GlobalShortcuts interface,
// the way to have one in a Wayland session. Binding is a chain of portal requests whose
// answers arrive later on the main loop; the outcome is given once to `settled`.
//
// The shortcut goes with the session's creation as well as with the bind request: some
// portals (KDE Plasma 5.27) register only what the session was created with, keep the
// key they gave under the session's name from one run to the next, and answer a bind
// request by opening their settings. Where the created session lists the shortcut, the
// portal has decided and no bind request follows.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/result.hpp"
#include "shell/shell.hpp"

namespace tevu::shell::gtk {

// "ctrl+alt+space" -> "CTRL+ALT+space", the trigger notation the portal asks for.
Result<std::string> portal_trigger(std::string_view accelerator);

class PortalShortcut {
public:
    // Main thread. `settled` is called once, on the main thread. The session is named
    // after `app_id`.
    PortalShortcut(std::string accelerator, const std::string& app_id, std::function<void(ShortcutState)> handler,
                   std::function<void(ShortcutOutcome)> settled);
    ~PortalShortcut();
    PortalShortcut(const PortalShortcut&) = delete;
    PortalShortcut& operator=(const PortalShortcut&) = delete;

    struct Chain;

private:
    std::unique_ptr<Chain> chain_;
};

}  // namespace tevu::shell::gtk
