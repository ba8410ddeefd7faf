#pragma once
// Whether a compositing manager runs on the test session's screen. Last in a file's
// includes: Xlib's macros would rename later types.
#include <X11/Xlib.h>

#include <string>

namespace tevu::xtest {

inline bool composited() {
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return false;
    std::string selection = "_NET_WM_CM_S" + std::to_string(DefaultScreen(dpy));
    bool owned = XGetSelectionOwner(dpy, XInternAtom(dpy, selection.c_str(), False)) != None;
    XCloseDisplay(dpy);
    return owned;
}

}  // namespace tevu::xtest
