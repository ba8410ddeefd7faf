// Precise observations for the shell benchmarks, as another X client would make them:
//   wait-grab      polls until Ctrl+Alt+Space is grabbed by someone else, then
//                  prints the steady-clock time in nanoseconds
//   summon <xid>   presses Ctrl+Alt+Space through XTEST and prints the nanoseconds
//                  until the window is mapped and is the active window
//   key            presses Ctrl+Alt+Space
#include <sys/select.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "tests/integration/shell/x_client.hpp"

using namespace tevu;

namespace {

using Clock = std::chrono::steady_clock;

bool refused = false;
int on_error(Display*, XErrorEvent* e) {
    if (e->error_code == BadAccess) refused = true;
    return 0;
}

long long now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

void press_combo(Display* dpy) { xclient::press(dpy, xclient::summon_keys(dpy)); }

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return 1;
    XSetErrorHandler(on_error);
    std::string mode = argv[1];
    auto deadline = Clock::now() + std::chrono::seconds(60);

    if (mode == "wait-grab") {
        KeyCode space = XKeysymToKeycode(dpy, XK_space);
        Window root = DefaultRootWindow(dpy);
        std::puts("polling");
        std::fflush(stdout);
        while (Clock::now() < deadline) {
            refused = false;
            // Grab and release in one batch: the server runs both before anything else of ours.
            XGrabKey(dpy, space, ControlMask | Mod1Mask, root, True, GrabModeAsync, GrabModeAsync);
            XUngrabKey(dpy, space, ControlMask | Mod1Mask, root);
            XSync(dpy, False);
            if (refused) {
                std::printf("%lld\n", now_ns());
                return 0;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return 1;
    }
    if (mode == "key") {
        press_combo(dpy);
        XSync(dpy, False);
        return 0;
    }
    if (mode == "summon" && argc > 2) {
        Window target = std::strtoul(argv[2], nullptr, 0);
        XSelectInput(dpy, target, StructureNotifyMask);
        XSelectInput(dpy, DefaultRootWindow(dpy), PropertyChangeMask);
        XSync(dpy, False);
        long long start = now_ns();
        press_combo(dpy);
        while (Clock::now() < deadline) {
            if (xclient::viewable(dpy, target) &&
                xclient::active(dpy, XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False)) == target) {
                std::printf("%lld\n", now_ns() - start);
                return 0;
            }
            // Wake on the next map or property change, or after a millisecond.
            fd_set fds;
            FD_ZERO(&fds);
            FD_SET(ConnectionNumber(dpy), &fds);
            timeval tv{0, 1000};
            if (!XPending(dpy)) select(ConnectionNumber(dpy) + 1, &fds, nullptr, nullptr, &tv);
            while (XPending(dpy)) {
                XEvent ev;
                XNextEvent(dpy, &ev);
            }
        }
        return 1;
    }
    return 2;
}
