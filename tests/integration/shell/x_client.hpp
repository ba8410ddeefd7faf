#pragma once
// What the probes ask the X server as another client would: the active window, whether
// a window is viewable, and the summon shortcut pressed through XTEST. Header-only, for
// the shell's probe and the benchmarks' summon probe.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace tevu::xclient {

// The window _NET_ACTIVE_WINDOW names, or 0.
inline Window active(Display* dpy, Atom net_active) {
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char* data = nullptr;
    Window w = 0;
    if (XGetWindowProperty(dpy, DefaultRootWindow(dpy), net_active, 0, 1, False, XA_WINDOW, &type, &format, &n, &after,
                           &data) == Success &&
        data && n == 1)
        w = reinterpret_cast<Window*>(data)[0];
    if (data) XFree(data);
    return w;
}

inline bool viewable(Display* dpy, Window w) {
    XWindowAttributes a;
    return XGetWindowAttributes(dpy, w, &a) && a.map_state == IsViewable;
}

// Ctrl+Alt+Space. Looked up apart from the press, so that a caller timing the press
// can leave the lookup's round trip out.
struct SummonKeys {
    KeyCode ctrl, alt, space;
};

inline SummonKeys summon_keys(Display* dpy) {
    return {XKeysymToKeycode(dpy, XK_Control_L), XKeysymToKeycode(dpy, XK_Alt_L), XKeysymToKeycode(dpy, XK_space)};
}

inline void press(Display* dpy, const SummonKeys& k) {
    XTestFakeKeyEvent(dpy, k.ctrl, True, 0);
    XTestFakeKeyEvent(dpy, k.alt, True, 0);
    XTestFakeKeyEvent(dpy, k.space, True, 0);
    XTestFakeKeyEvent(dpy, k.space, False, 0);
    XTestFakeKeyEvent(dpy, k.alt, False, 0);
    XTestFakeKeyEvent(dpy, k.ctrl, False, 0);
    XFlush(dpy);
}

}  // namespace tevu::xclient
