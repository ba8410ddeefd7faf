#pragma once
// Whether any client holds the keyboard: a window manager lets go of it a little after its
// own key handling (a menu, a shortcut) is over, and a key pressed before that goes to it,
// not to the focused window. Needs Xlib.
#include <X11/Xlib.h>

namespace tevu::xtest {

inline bool keyboard_free() {
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return false;
    bool free =
        XGrabKeyboard(dpy, DefaultRootWindow(dpy), False, GrabModeAsync, GrabModeAsync, CurrentTime) == GrabSuccess;
    if (free) XUngrabKeyboard(dpy, CurrentTime);
    XCloseDisplay(dpy);
    return free;
}

}  // namespace tevu::xtest
