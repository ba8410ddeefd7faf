// Where a summon's time goes, seen from another X client: presses Ctrl+Alt+Space
// through XTEST and notes when each step reaches it, in microseconds after the press:
//   bench_summon_probe <window> [<overlay>]
// prints one line "mapped=<us> active=<us> drawn=<us> overlay=<us> at=<us>": the window
// mapped, the window active (_NET_ACTIVE_WINDOW), its first drawing after the map
// (XDamage), the overlay mapped (0 when not watched or not mapped), and the press on
// the steady clock, to line up with timestamps taken elsewhere. Exits 1 when
// the window is not mapped and made active within 10 seconds; another window must hold
// the keyboard before the press.
#include <X11/extensions/Xdamage.h>
#include <poll.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "tests/integration/shell/x_client.hpp"

using namespace tevu;
using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return 1;
    Window target = std::strtoul(argv[1], nullptr, 0);
    Window overlay = argc > 2 ? std::strtoul(argv[2], nullptr, 0) : 0;
    Atom net_active = XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False);
    int damage_event = 0, damage_error = 0;
    bool damage = XDamageQueryExtension(dpy, &damage_event, &damage_error);

    XSelectInput(dpy, target, StructureNotifyMask);
    if (overlay) XSelectInput(dpy, overlay, StructureNotifyMask);
    XSelectInput(dpy, DefaultRootWindow(dpy), PropertyChangeMask);
    Damage drawing = damage ? XDamageCreate(dpy, target, XDamageReportNonEmpty) : 0;
    XSync(dpy, False);
    while (XPending(dpy)) {  // drawing before the press is not this summon's
        XEvent ev;
        XNextEvent(dpy, &ev);
    }
    if (damage) XDamageSubtract(dpy, drawing, None, None);

    auto keys = xclient::summon_keys(dpy);
    auto start = Clock::now();
    xclient::press(dpy, keys);

    // Only a change to the window counts: a window hidden while active can stay named
    // active until something else takes the keyboard.
    bool active_before = xclient::active(dpy, net_active) == target;
    auto since = [&] { return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count(); };
    long long mapped = 0, focused = 0, drawn = 0, overlay_mapped = 0;
    auto deadline = start + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
        while (XPending(dpy)) {
            XEvent ev;
            XNextEvent(dpy, &ev);
            long long now = since();
            if (ev.type == MapNotify && ev.xmap.window == target && !mapped) mapped = now;
            if (ev.type == MapNotify && ev.xmap.window == overlay && !overlay_mapped) overlay_mapped = now;
            if (damage && ev.type == damage_event + XDamageNotify && !drawn) {
                if (mapped)
                    drawn = now;
                else
                    XDamageSubtract(dpy, drawing, None, None);  // report the next one
            }
            if (ev.type == PropertyNotify && ev.xproperty.atom == net_active && !focused &&
                xclient::active(dpy, net_active) == target)
                focused = now;
        }
        // A map seen before the watch was in place still counts, from when it is seen.
        if (!mapped && xclient::viewable(dpy, target)) mapped = since();
        if (!focused && !active_before && xclient::active(dpy, net_active) == target) focused = since();
        if (mapped && focused && (drawn || !damage)) break;
        pollfd p{ConnectionNumber(dpy), POLLIN, 0};
        poll(&p, 1, 5);
    }
    if (!mapped || !focused) return 1;
    long long at = std::chrono::duration_cast<std::chrono::microseconds>(start.time_since_epoch()).count();
    std::printf("mapped=%lld active=%lld drawn=%lld overlay=%lld at=%lld\n", mapped, focused, drawn, overlay_mapped,
                at);
    return 0;
}
