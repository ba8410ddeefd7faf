// The floor of the app's own stack, for the shell benchmarks: what GTK, WebKitGTK and
// keybinder cost by themselves, so the app's figures can be read against them in the
// same run on the same machine.
//
//   bench_floor            four hidden windows with related web views (accelerated
//                          compositing off, one user content manager each, a small
//                          page each), then Ctrl+Alt+Space grabbed
//   bench_floor --no-web   the same four windows without web views
//   --overlay              adds a dim layer over the whole monitor, drawn by GTK, shown
//                          before the first window and hidden with it
//   --overlay-kept         the same layer mapped all along, made clear (opacity 0, no
//                          input) instead of hidden
//   --overlay-web-kept     the layer kept mapped as with --overlay-kept, its dim drawn
//                          the way the app draws it: a web view with a clear background
//                          showing a page whose background is the dim colour
//
// The shortcut toggles the first window, kept above and focused like the app's palette.
// Once the grab is in place the program prints "ready <window id>" on standard output,
// followed by "overlay <window id>" with any of the overlay options.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <keybinder.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>

namespace {

struct WindowSpec {
    const char* title;
    int width, height;
};

// The app's four resident windows, the palette first.
constexpr WindowSpec kWindows[] = {
    {"floor palette", 640, 132}, {"floor toast", 430, 62}, {"floor dropdown", 320, 300}, {"floor overlay", 1440, 900}};

GtkWidget* palette = nullptr;
GtkWidget* overlay = nullptr;  // with --overlay: shown and hidden with the palette
bool overlay_kept = false;     // with --overlay-kept: always mapped, made opaque and clear instead

void show_overlay(bool shown) {
    if (!overlay) return;
    if (!overlay_kept) {
        if (shown)
            gtk_widget_show(overlay);
        else
            gtk_widget_hide(overlay);
        return;
    }
    gtk_widget_set_opacity(overlay, shown ? 1.0 : 0.0);
}

void toggle(const char*, void*) {
    if (gtk_widget_get_visible(palette)) {
        gtk_widget_hide(palette);
        show_overlay(false);
        return;
    }
    show_overlay(true);
    gtk_widget_show(palette);
    gtk_window_present_with_time(GTK_WINDOW(palette), gdk_x11_get_server_time(gtk_widget_get_window(palette)));
}

}  // namespace

int main(int argc, char** argv) {
    bool web = true, with_overlay = false, overlay_web = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--no-web") == 0) web = false;
        if (std::strcmp(argv[i], "--overlay") == 0) with_overlay = true;
        if (std::strcmp(argv[i], "--overlay-kept") == 0) with_overlay = overlay_kept = true;
        if (std::strcmp(argv[i], "--overlay-web-kept") == 0) with_overlay = overlay_kept = overlay_web = true;
    }
    gtk_init(&argc, &argv);

    WebKitSettings* settings = nullptr;
    WebKitWebView* first = nullptr;
    if (web) {
        settings = webkit_settings_new();
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    for (const WindowSpec& spec : kWindows) {
        GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(window), spec.title);
        gtk_window_set_default_size(GTK_WINDOW(window), spec.width, spec.height);
        gtk_window_set_keep_above(GTK_WINDOW(window), TRUE);
        gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), TRUE);
        if (web) {
            WebKitUserContentManager* content = webkit_user_content_manager_new();
            GtkWidget* view =
                first ? GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", first, "user-content-manager",
                                                content, "settings", settings, nullptr))
                      : GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, "settings",
                                                settings, nullptr));
            g_object_unref(content);
            if (!first) first = WEBKIT_WEB_VIEW(view);
            gtk_container_add(GTK_CONTAINER(window), view);
            gtk_widget_show(view);
            webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<!doctype html><p>floor</p>", "about:blank");
        }
        gtk_widget_realize(window);
        if (!palette) palette = window;
    }

    if (with_overlay) {
        // A dim layer over the whole monitor, with an alpha channel, drawn by GTK itself.
        overlay = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        GdkScreen* screen = gtk_widget_get_screen(overlay);
        if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(overlay, rgba);
        gtk_widget_set_app_paintable(overlay, TRUE);
        gtk_window_set_decorated(GTK_WINDOW(overlay), FALSE);
        gtk_window_set_keep_above(GTK_WINDOW(overlay), TRUE);
        gtk_window_set_accept_focus(GTK_WINDOW(overlay), FALSE);
        gtk_window_set_type_hint(GTK_WINDOW(overlay), GDK_WINDOW_TYPE_HINT_NOTIFICATION);
        GdkRectangle area;
        gdk_monitor_get_geometry(gdk_display_get_primary_monitor(gdk_display_get_default()), &area);
        gtk_window_set_default_size(GTK_WINDOW(overlay), area.width, area.height);
        gtk_window_move(GTK_WINDOW(overlay), area.x, area.y);
        if (overlay_web) {
            WebKitSettings* plain = webkit_settings_new();
            webkit_settings_set_hardware_acceleration_policy(plain, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
            GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "settings", plain, nullptr));
            g_object_unref(plain);
            GdkRGBA clear{0, 0, 0, 0};
            webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &clear);
            gtk_container_add(GTK_CONTAINER(overlay), view);
            gtk_widget_show(view);
            webkit_web_view_load_html(WEBKIT_WEB_VIEW(view),
                                      "<!doctype html><style>html,body{margin:0;height:100%}"
                                      "body{background:rgba(38,34,27,0.08)}</style>",
                                      "about:blank");
        } else {
            g_signal_connect(overlay, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer) -> gboolean {
                                 cairo_set_source_rgba(cr, 0, 0, 0, 0.25);
                                 cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
                                 cairo_paint(cr);
                                 return TRUE;
                             }),
                             nullptr);
        }
        gtk_widget_realize(overlay);
        gtk_window_set_transient_for(GTK_WINDOW(palette), GTK_WINDOW(overlay));
        if (overlay_kept) {
            // Clear and letting every click through until a summon.
            cairo_region_t* nothing = cairo_region_create();
            gtk_widget_input_shape_combine_region(overlay, nothing);
            cairo_region_destroy(nothing);
            gtk_widget_set_opacity(overlay, 0.0);
            gtk_widget_show(overlay);
        }
    }

    keybinder_init();
    if (!keybinder_bind("<Control><Alt>space", toggle, nullptr)) {
        std::fprintf(stderr, "floor: Ctrl+Alt+Space is taken\n");
        return 1;
    }
    std::printf("ready 0x%lx", GDK_WINDOW_XID(gtk_widget_get_window(palette)));
    if (overlay) std::printf(" overlay 0x%lx", GDK_WINDOW_XID(gtk_widget_get_window(overlay)));
    std::printf("\n");
    std::fflush(stdout);
    gtk_main();
    return 0;
}
