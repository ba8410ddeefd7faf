/*
 * Turns an accelerator such as "ctrl+alt+space" into a system-wide shortcut and reports its press
 * and release to a handler. bind() first checks and rewrites the text, then either hands the
 * handler to a portal object, in a Wayland session, or grabs the key through keybinder. On X11 the
 * two halves arrive by different routes: keybinder calls on_press, while on_root_event picks the
 * release out of the raw events of the root window. Both work on the same Binding, whose held flag
 * pairs one press with one release.
 */
#include "shell/gtk/shortcut.hpp"

#include "shell/gtk/portal_shortcut.hpp"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <keybinder.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <optional>

// Xlib's macro would shadow tevu::Status below.
#undef Status

namespace tevu::shell::gtk {

// keybinder and the root window's filter both keep this object's address as their user data, so it
// lives behind a unique_ptr: growth of bindings_ must not move it.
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

// Whether another client holds the key combination: a grab of our own is refused with
// BadAccess only then.
bool held_by_another_client(const std::string& keystring) {
    guint keyval = 0;
    GdkModifierType mods{};
    gtk_accelerator_parse(keystring.c_str(), &keyval, &mods);
    GdkDisplay* display = gdk_display_get_default();
    Display* dpy = GDK_DISPLAY_XDISPLAY(display);
    KeyCode keycode = keyval ? XKeysymToKeycode(dpy, keyval) : 0;
    // No key symbol, or one that the present keyboard layout lacks: there is nothing to try a grab
    // with, and bind() then reports Refused rather than Taken.
    if (!keycode) return false;
    // The parser answers with GDK's virtual modifiers, such as Super; a grab takes only the real
    // ones, Mod1 to Mod5, so they are mapped first and the virtual bits are masked off after.
    gdk_keymap_map_virtual_modifiers(gdk_keymap_get_for_display(display), &mods);
    unsigned real = mods & (ShiftMask | ControlMask | Mod1Mask | Mod2Mask | Mod3Mask | Mod4Mask | Mod5Mask);
    ::Window root = DefaultRootWindow(dpy);
    gdk_x11_display_error_trap_push(display);
    XGrabKey(dpy, keycode, real, root, False, GrabModeAsync, GrabModeAsync);
    // The grab has no reply of its own; the round trip brings a refusal back while the error trap
    // is still in place.
    XSync(dpy, False);
    int error = gdk_x11_display_error_trap_pop(display);
    // The grab was only a trial: when it succeeds, it is given back at once.
    if (!error) XUngrabKey(dpy, keycode, real, root);
    return error == BadAccess;
}

void on_press(const char*, void* data) {
    auto* b = static_cast<ShortcutService::Binding*>(data);
    // Auto-repeat sends more presses while the keys are held: one press toggles once.
    if (b->held) return;
    b->held = true;
    // Set only around the handler, which runs synchronously: work that the handler puts off until
    // later reads 0 from shortcut_press_time().
    press_time = keybinder_get_current_event_time();
    b->handler(ShortcutState::Pressed);
    press_time = 0;
}

// The grab also delivers the key's release to the root window; keybinder ignores it.
GdkFilterReturn on_root_event(GdkXEvent* xevent, GdkEvent*, gpointer data) {
    auto* b = static_cast<ShortcutService::Binding*>(data);
    auto* ev = static_cast<XEvent*>(xevent);
    // Modifiers are not compared, so letting go of Ctrl before the key does not lose the release.
    // The event is passed on in each case, as every binding has its own filter on this window.
    if (ev->type != KeyRelease || ev->xkey.keycode != b->keycode || !b->held) return GDK_FILTER_CONTINUE;
    // Without detectable auto-repeat a repeat is a release followed at once by a press
    // with the same time: not a release at all.
    Display* dpy = ev->xkey.display;
    // XPeekEvent blocks on an empty queue, so it is called only when this count, which reads what
    // has arrived without waiting, is not zero. For a repeat, held stays true and on_press drops
    // the press that follows.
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

namespace {

// "Ctrl+Alt+space" -> {"ctrl", "alt", "space"}; an empty part stays, for the caller to refuse.
std::vector<std::string> parts_of(std::string_view accelerator) {
    std::vector<std::string> parts;
    size_t start = 0;
    // "<=" gives a trailing "+" its empty part: "ctrl+" has size 5, and after "ctrl" start is 5
    // too, which adds "". Empty input gives one empty part, so the list always has a last element.
    while (start <= accelerator.size()) {
        size_t end = accelerator.find('+', start);
        if (end == std::string_view::npos) end = accelerator.size();
        parts.push_back(lower(accelerator.substr(start, end - start)));
        start = end + 1;
    }
    return parts;
}

struct Modifier {
    const char* gtk;    // in an accelerator of GTK's
    const char* label;  // as the user reads it
};

std::optional<Modifier> modifier_of(const std::string& part) {
    if (part == "cmd" || part == "command" || part == "super" || part == "meta") return Modifier{"<Super>", "Super"};
    if (part == "shift") return Modifier{"<Shift>", "Shift"};
    if (part == "ctrl" || part == "control") return Modifier{"<Control>", "Ctrl"};
    if (part == "alt" || part == "option") return Modifier{"<Alt>", "Alt"};
    return std::nullopt;
}

}  // namespace

std::string shortcut_label(std::string_view accelerator) {
    auto parts = parts_of(accelerator);
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        std::string part = parts[i];
        // The last part is the key even when it is spelled like a modifier: "ctrl+meta" becomes
        // "Ctrl+Meta", not "Ctrl+Super".
        auto modifier = i + 1 < parts.size() ? modifier_of(part) : std::nullopt;
        if (modifier)
            part = modifier->label;
        else if (!part.empty())
            part[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(part[0])));
        out += (i ? "+" : "") + part;
    }
    return out;
}

Result<std::string> keybinder_accelerator(std::string_view accelerator) {
    auto parts = parts_of(accelerator);
    std::string mods;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        if (parts[i].empty()) return fail("invalid shortcut " + std::string(accelerator));
        auto modifier = modifier_of(parts[i]);
        if (!modifier) return fail("unknown modifier " + parts[i] + " in shortcut " + std::string(accelerator));
        mods += modifier->gtk;
    }
    // Only the presence of a key is checked here; its name goes on in lower case as it was given.
    if (parts.back().empty()) return fail("invalid shortcut " + std::string(accelerator));
    return mods + parts.back();
}

bool wayland_session() {
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const char* type = std::getenv("XDG_SESSION_TYPE");
    // Either variable is enough. An empty WAYLAND_DISPLAY counts as unset.
    return (wayland && *wayland) || (type && std::strcmp(type, "wayland") == 0);
}

ShortcutService::ShortcutService(std::string app_id) : app_id_(std::move(app_id)) {}

ShortcutService::~ShortcutService() {
    for (auto& b : bindings_) {
        // Both registrations hold a raw pointer to the Binding, so they go before bindings_ frees
        // it.
        keybinder_unbind(b->keystring.c_str(), on_press);
        gdk_window_remove_filter(gdk_get_default_root_window(), on_root_event, b.get());
    }
}

void ShortcutService::init() {
    if (initialised_) return;
    keybinder_init();
    initialised_ = true;
}

ShortcutOutcome ShortcutService::bind(const std::string& accelerator, std::function<void(ShortcutState)> handler,
                                      std::function<void(ShortcutOutcome)> settled) {
    // Parsed before the session is looked at, so a malformed accelerator fails at once on either
    // route, without a call to settled.
    auto keystring = keybinder_accelerator(accelerator);
    if (!keystring) return ShortcutFailure{ShortcutProblem::Refused, keystring.error()};
    // An X grab sees no keys while a Wayland client has focus: only the portal can help.
    if (wayland_session()) {
        portal_.push_back(
            std::make_unique<PortalShortcut>(accelerator, app_id_, std::move(handler), std::move(settled)));
        // Here "nothing" means that the answer is still to come through settled; on the X11 route
        // below it means that the key is bound, and settled is not used.
        return std::nullopt;
    }
    init();
    auto b = std::make_unique<Binding>();
    b->keystring = *keystring;
    b->handler = std::move(handler);
    if (!keybinder_bind(b->keystring.c_str(), on_press, b.get())) {
        if (held_by_another_client(b->keystring))
            return ShortcutFailure{ShortcutProblem::Taken,
                                   shortcut_label(accelerator) + " is taken by another application"};
        return ShortcutFailure{ShortcutProblem::Refused,
                               "the X server refused to give " + shortcut_label(accelerator) + " to the app"};
    }
    guint keyval = 0;
    GdkModifierType mods{};
    gtk_accelerator_parse(b->keystring.c_str(), &keyval, &mods);
    Display* dpy = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    // Kept because a release arrives as a raw X event, which on_root_event can match only by
    // keycode.
    b->keycode = keyval ? XKeysymToKeycode(dpy, keyval) : 0;
    gdk_window_add_filter(gdk_get_default_root_window(), on_root_event, b.get());
    bindings_.push_back(std::move(b));
    return std::nullopt;
}

}  // namespace tevu::shell::gtk
