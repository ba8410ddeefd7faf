#include "shell/gtk/shortcut.hpp"

#include "shell/gtk/portal_shortcut.hpp"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <keybinder.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

// Xlib's macro would shadow tevu::Status below.
#undef Status

namespace tevu::shell::gtk {

struct ShortcutService::Binding {
    std::string keystring;
    std::function<void(ShortcutState)> handler;
    unsigned keycode = 0;
    bool held = false;
};

namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

uint32_t press_time = 0;

void on_press(const char*, void* data) {
    auto* b = static_cast<ShortcutService::Binding*>(data);
    // Auto-repeat sends more presses while the keys are held: one press toggles once.
    if (b->held) return;
    b->held = true;
    press_time = keybinder_get_current_event_time();
    b->handler(ShortcutState::Pressed);
    press_time = 0;
}

// The grab also delivers the key's release to the root window; keybinder ignores it.
GdkFilterReturn on_root_event(GdkXEvent* xevent, GdkEvent*, gpointer data) {
    auto* b = static_cast<ShortcutService::Binding*>(data);
    auto* ev = static_cast<XEvent*>(xevent);
    if (ev->type != KeyRelease || ev->xkey.keycode != b->keycode || !b->held) return GDK_FILTER_CONTINUE;
    // Without detectable auto-repeat a repeat is a release followed at once by a press
    // with the same time: not a release at all.
    Display* dpy = ev->xkey.display;
    if (XEventsQueued(dpy, QueuedAfterReading)) {
        XEvent next;
        XPeekEvent(dpy, &next);
        if (next.type == KeyPress && next.xkey.keycode == ev->xkey.keycode && next.xkey.time == ev->xkey.time)
            return GDK_FILTER_CONTINUE;
    }
    b->held = false;
    b->handler(ShortcutState::Released);
    return GDK_FILTER_CONTINUE;
}

}  // namespace

uint32_t shortcut_press_time() { return press_time; }

Result<std::string> keybinder_accelerator(std::string_view accelerator) {
    std::string mods, key;
    size_t start = 0;
    while (start <= accelerator.size()) {
        size_t end = accelerator.find('+', start);
        if (end == std::string_view::npos) end = accelerator.size();
        std::string part = lower(accelerator.substr(start, end - start));
        start = end + 1;
        if (part.empty()) return fail("invalid shortcut " + std::string(accelerator));
        if (end == accelerator.size()) {
            key = part;
            break;
        }
        if (part == "cmd" || part == "command" || part == "super" || part == "meta")
            mods += "<Super>";
        else if (part == "shift")
            mods += "<Shift>";
        else if (part == "ctrl" || part == "control")
            mods += "<Control>";
        else if (part == "alt" || part == "option")
            mods += "<Alt>";
        else
            return fail("unknown modifier " + part + " in shortcut " + std::string(accelerator));
    }
    if (key.empty()) return fail("invalid shortcut " + std::string(accelerator));
    return mods + key;
}

bool wayland_session() {
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const char* type = std::getenv("XDG_SESSION_TYPE");
    return (wayland && *wayland) || (type && std::strcmp(type, "wayland") == 0);
}

ShortcutService::ShortcutService() = default;

ShortcutService::~ShortcutService() {
    for (auto& b : bindings_) {
        keybinder_unbind(b->keystring.c_str(), on_press);
        gdk_window_remove_filter(gdk_get_default_root_window(), on_root_event, b.get());
    }
}

void ShortcutService::init() {
    if (initialised_) return;
    keybinder_init();
    initialised_ = true;
}

Status ShortcutService::bind(const std::string& accelerator, std::function<void(ShortcutState)> handler,
                             std::function<void(Status)> settled) {
    auto keystring = keybinder_accelerator(accelerator);
    if (!keystring) return Error{keystring.error()};
    // An X grab sees no keys while a Wayland client has focus: only the portal can help.
    if (wayland_session()) {
        portal_.push_back(std::make_unique<PortalShortcut>(accelerator, std::move(handler), std::move(settled)));
        return ok();
    }
    init();
    auto b = std::make_unique<Binding>();
    b->keystring = *keystring;
    b->handler = std::move(handler);
    if (!keybinder_bind(b->keystring.c_str(), on_press, b.get()))
        return fail("the key combination " + accelerator + " is taken by another application");
    guint keyval = 0;
    GdkModifierType mods{};
    gtk_accelerator_parse(b->keystring.c_str(), &keyval, &mods);
    Display* dpy = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    b->keycode = keyval ? XKeysymToKeycode(dpy, keyval) : 0;
    gdk_window_add_filter(gdk_get_default_root_window(), on_root_event, b.get());
    bindings_.push_back(std::move(b));
    return ok();
}

}  // namespace tevu::shell::gtk
