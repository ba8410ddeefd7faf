#pragma once
// The few X11 calls GTK does not offer: the active window (EWMH), asking the window
// manager to activate a window, and the rounded outline of a window.
#include <cstdint>

typedef struct _GtkWidget GtkWidget;

namespace tevu::shell::gtk {

bool is_x11_display();

// _NET_ACTIVE_WINDOW of the root window; 0 when unset or unreadable.
unsigned long active_window();

// True while the X window exists.
bool window_exists(unsigned long xid);

// Asks the window manager to activate the window, as a pager would, so that focus
// stealing prevention lets it through.
void request_activation(unsigned long xid, uint32_t time);

// The X window of a realized GTK window; 0 otherwise.
unsigned long xid_of(GtkWidget* window);

// A server timestamp for focus requests made outside any input event.
uint32_t server_time(GtkWidget* window);

// Clips the window to a rectangle with rounded corners (application pixels).
void apply_rounded_shape(GtkWidget* window, int width, int height, double radius);

}  // namespace tevu::shell::gtk
