/*
 * Asks the X server about windows and sends it requests through GDK's default display. The
 * functions that use the raw display fetch it from one helper, which yields null off X11; they
 * then answer 0 or false, or do nothing. Requests that name a window or read a property run inside
 * a GDK error trap, because an X error that nobody traps ends the process. The rounded outline
 * goes through GTK alone and needs no X display.
 */
#include "shell/gtk/x11.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>

namespace tevu::shell::gtk {

namespace {

Display* xdisplay() {
    GdkDisplay* d = gdk_display_get_default();
    return d && GDK_IS_X11_DISPLAY(d) ? GDK_DISPLAY_XDISPLAY(d) : nullptr;
}

}  // namespace

bool is_x11_display() { return xdisplay() != nullptr; }

unsigned long active_window() {
    Display* dpy = xdisplay();
    if (!dpy) return 0;
    GdkDisplay* gd = gdk_display_get_default();
    Atom prop = XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    gdk_x11_display_error_trap_push(gd);
    // Offset 0 and length 1 count 32-bit units, so at most one window id is read.
    int rc = XGetWindowProperty(dpy, DefaultRootWindow(dpy), prop, 0, 1, False, XA_WINDOW, &type, &format, &count,
                                &after, &data);
    gdk_x11_display_error_trap_pop_ignored(gd);
    unsigned long xid = 0;
    // A property of another type still returns Success, hence the checks on type and count. Xlib
    // delivers format 32 items as unsigned long even where that has 64 bits, which is why the cast
    // is not to uint32_t.
    if (rc == Success && data && type == XA_WINDOW && format == 32 && count == 1)
        xid = reinterpret_cast<unsigned long*>(data)[0];
    if (data) XFree(data);
    return xid;
}

bool window_exists(unsigned long xid) {
    Display* dpy = xdisplay();
    if (!dpy || xid == 0) return false;
    GdkDisplay* gd = gdk_display_get_default();
    XWindowAttributes attrs;
    gdk_x11_display_error_trap_push(gd);
    Status got = XGetWindowAttributes(dpy, xid, &attrs);
    // A window that is already gone raises an X error; popping the trap returns its code.
    bool failed = gdk_x11_display_error_trap_pop(gd) != 0;
    return got && !failed;
}

void request_activation(unsigned long xid, uint32_t time) {
    Display* dpy = xdisplay();
    if (!dpy || xid == 0) return;
    GdkDisplay* gd = gdk_display_get_default();
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = xid;
    ev.xclient.message_type = XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = 2;  // source: a pager
    ev.xclient.data.l[1] = time;
    ev.xclient.data.l[2] = 0;
    gdk_x11_display_error_trap_push(gd);
    // Sent to the root window with the substructure masks, the event reaches the window manager
    // rather than the window named in it.
    XSendEvent(dpy, DefaultRootWindow(dpy), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
    XFlush(dpy);
    gdk_x11_display_error_trap_pop_ignored(gd);
}

unsigned long xid_of(GtkWidget* window) {
    GdkWindow* w = window ? gtk_widget_get_window(window) : nullptr;
    return w && GDK_IS_X11_WINDOW(w) ? GDK_WINDOW_XID(w) : 0;
}

uint32_t server_time(GtkWidget* window) {
    GdkWindow* w = window ? gtk_widget_get_window(window) : nullptr;
    if (!w || !GDK_IS_X11_WINDOW(w)) return GDK_CURRENT_TIME;
    return gdk_x11_get_server_time(w);
}

void apply_rounded_shape(GtkWidget* window, int width, int height, double radius) {
    if (width <= 0 || height <= 0) return;
    // Opposite corners may meet but not overlap: 100 by 40 with radius 30 gives 20.
    double r = std::min({radius, width / 2.0, height / 2.0});
    cairo_region_t* region = cairo_region_create();
    // One band per row: each row is inset by how far the corner arc reaches into it.
    for (int y = 0; y < height; ++y) {
        int inset = 0;
        double from_edge = std::min(y + 0.5, height - y - 0.5);
        if (r > 0 && from_edge < r) {
            double dy = r - from_edge;
            // With r = 10 the top row's centre lies 0.5 from the edge, so dy = 9.5 and the inset
            // is 10 - sqrt(9.75), about 6.88, rounded to 7.
            inset = static_cast<int>(std::lround(r - std::sqrt(std::max(0.0, r * r - dy * dy))));
        }
        cairo_rectangle_int_t row{inset, y, width - 2 * inset, 1};
        if (row.width > 0) cairo_region_union_rectangle(region, &row);
    }
    // The region is fixed to this width and height, so a resized window needs another call.
    gtk_widget_shape_combine_region(window, region);
    cairo_region_destroy(region);
}

}  // namespace tevu::shell::gtk
