// Another application's window for the GUI tests: it takes the keyboard and, with
// --grab, holds the summon combination (Ctrl+Alt+Space) itself. Prints "ready"
// once both are in place, then "press X Y" for each click it gets, until killed.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>

int main(int argc, char** argv) {
    bool grab = argc > 1 && std::strcmp(argv[1], "--grab") == 0;
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return 1;
    Window root = DefaultRootWindow(dpy);
    Window w = XCreateSimpleWindow(dpy, root, 100, 100, 300, 200, 0, 0, 0xffffff);
    XStoreName(dpy, w, "focus holder");
    XClassHint hint{const_cast<char*>("holder"), const_cast<char*>("Holder")};
    XSetClassHint(dpy, w, &hint);
    XWMHints wm{};
    wm.flags = InputHint;
    wm.input = True;
    XSetWMHints(dpy, w, &wm);
    XSelectInput(dpy, w, StructureNotifyMask | ButtonPressMask);
    XMapWindow(dpy, w);
    for (XEvent ev;;) {
        XNextEvent(dpy, &ev);
        if (ev.type == MapNotify) break;
    }
    if (grab) {
        KeyCode space = XKeysymToKeycode(dpy, XK_space);
        // Every combination of the lock modifiers, as a grabbing client would.
        for (unsigned extra : {0u, unsigned(LockMask), unsigned(Mod2Mask), unsigned(LockMask | Mod2Mask)})
            XGrabKey(dpy, space, ControlMask | Mod1Mask | extra, root, True, GrabModeAsync, GrabModeAsync);
    }
    XSync(dpy, False);
    std::puts("ready");
    std::fflush(stdout);
    for (XEvent ev;;) {
        XNextEvent(dpy, &ev);
        if (ev.type == ButtonPress) {
            std::printf("press %d %d\n", ev.xbutton.x, ev.xbutton.y);
            std::fflush(stdout);
        }
    }
}
