// Another application's window for the desktop matrix, native on whatever GDK finds
// (Wayland when WAYLAND_DISPLAY is set and GDK_BACKEND allows it, X otherwise). It
// prints what it gets, one line each, so the driver can tell where the keyboard is:
//   ready                 mapped
//   focus-in / focus-out  the keyboard came or went
//   key <name>            a key press, by its key name
//   press <button>        a mouse button pressed on it
#include <gtk/gtk.h>

#include <cstdio>

namespace {

void say(const char* text) {
    std::printf("%s\n", text);
    std::fflush(stdout);
}

gboolean on_focus(GtkWidget*, GdkEventFocus* e, gpointer) {
    say(e->in ? "focus-in" : "focus-out");
    return FALSE;
}

gboolean on_key(GtkWidget*, GdkEventKey* e, gpointer) {
    const char* name = gdk_keyval_name(e->keyval);
    std::printf("key %s\n", name ? name : "?");
    std::fflush(stdout);
    return TRUE;
}

gboolean on_button(GtkWidget*, GdkEventButton* e, gpointer) {
    std::printf("press %u\n", e->button);
    std::fflush(stdout);
    return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "matrix holder");
    gtk_window_set_default_size(GTK_WINDOW(window), 420, 260);
    g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus), nullptr);
    g_signal_connect(window, "focus-out-event", G_CALLBACK(on_focus), nullptr);
    g_signal_connect(window, "key-press-event", G_CALLBACK(on_key), nullptr);
    gtk_widget_add_events(window, GDK_BUTTON_PRESS_MASK);
    g_signal_connect(window, "button-press-event", G_CALLBACK(on_button), nullptr);
    g_signal_connect(window, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                         say("ready");
                         return FALSE;
                     }),
                     nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
