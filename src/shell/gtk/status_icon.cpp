// The status icon's shared parts (image, menu, delivery) and its XEmbed form, a
// GtkStatusIcon. GtkStatusIcon is deprecated in GTK 3 but is the one way into an
// XEmbed tray, and it reports presses, releases and the icon's geometry.
#include "shell/gtk/status_icon.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <optional>

#include "shell/gtk/gtk_shell.hpp"

// Last: Xlib's macros would rename our types.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#undef Status

namespace tevu::shell::gtk {

// ---- shared -----------------------------------------------------------------

StatusIcon::StatusIcon(Shell& shell, StatusIconSpec spec, GdkPixbuf* image)
    : shell_(shell), spec_(std::move(spec)), image_(image), menu_(gtk_menu_new()) {
    g_object_ref_sink(menu_);
    for (const auto& item : spec_.menu) {
        GtkWidget* entry = item.id.empty() ? gtk_separator_menu_item_new() : gtk_menu_item_new_with_label(item.text.c_str());
        if (!item.id.empty()) {
            g_object_set_data_full(G_OBJECT(entry), "tevu-item", g_strdup(item.id.c_str()), g_free);
            g_signal_connect(entry, "activate", G_CALLBACK(+[](GtkMenuItem* mi, gpointer self) {
                                 auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(mi), "tevu-item"));
                                 static_cast<StatusIcon*>(self)->chosen(id ? id : "");
                             }),
                             this);
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(menu_), entry);
    }
    gtk_widget_show_all(menu_);
}

StatusIcon::~StatusIcon() {
    gtk_widget_destroy(menu_);
    g_object_unref(menu_);
    g_object_unref(image_);
}

void StatusIcon::deliver(const StatusIconEvent& event) {
    if (spec_.on_event) spec_.on_event(shell_, event);
}

void StatusIcon::chosen(const std::string& item) {
    if (spec_.on_menu) spec_.on_menu(shell_, item);
}

Result<GdkPixbuf*> decode_icon(const std::vector<uint8_t>& png) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (!loader) return fail("no PNG decoder");
    GError* error = nullptr;
    bool done = gdk_pixbuf_loader_write(loader, png.data(), png.size(), &error) && gdk_pixbuf_loader_close(loader, &error);
    if (!done) {
        std::string why = error ? error->message : "unreadable image";
        g_clear_error(&error);
        gdk_pixbuf_loader_close(loader, nullptr);
        g_object_unref(loader);
        return fail("status icon image: " + why);
    }
    GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader);
    GdkPixbuf* rgba = decoded ? gdk_pixbuf_add_alpha(decoded, FALSE, 0, 0, 0) : nullptr;
    g_object_unref(loader);
    if (!rgba) return fail("status icon image: nothing decoded");
    return rgba;
}

GdkPixbuf* tinted(GdkPixbuf* image, double r, double g, double b) {
    GdkPixbuf* out = gdk_pixbuf_copy(image);
    int w = gdk_pixbuf_get_width(out), h = gdk_pixbuf_get_height(out), stride = gdk_pixbuf_get_rowstride(out);
    guchar* pixels = gdk_pixbuf_get_pixels(out);
    auto channel = [](double v) { return static_cast<guchar>(std::clamp(v, 0.0, 1.0) * 255 + 0.5); };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            guchar* p = pixels + y * stride + x * 4;
            p[0] = channel(r), p[1] = channel(g), p[2] = channel(b);
        }
    return out;
}

// ---- XEmbed -------------------------------------------------------------------

namespace {

G_GNUC_BEGIN_IGNORE_DEPRECATIONS

// The foreground colour that the tray publishes for its icons, if it does.
std::optional<GdkRGBA> tray_foreground() {
    GdkDisplay* gd = gdk_display_get_default();
    if (!gd || !GDK_IS_X11_DISPLAY(gd)) return std::nullopt;
    Display* dpy = GDK_DISPLAY_XDISPLAY(gd);
    std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(dpy));
    ::Window manager = XGetSelectionOwner(dpy, XInternAtom(dpy, selection.c_str(), False));
    if (manager == None) return std::nullopt;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    gdk_x11_display_error_trap_push(gd);
    int rc = XGetWindowProperty(dpy, manager, XInternAtom(dpy, "_NET_SYSTEM_TRAY_COLORS", False), 0, 12, False,
                                XA_CARDINAL, &type, &format, &count, &after, &data);
    gdk_x11_display_error_trap_pop_ignored(gd);
    std::optional<GdkRGBA> colour;
    if (rc == Success && data && type == XA_CARDINAL && format == 32 && count >= 3) {
        auto* v = reinterpret_cast<unsigned long*>(data);
        colour = GdkRGBA{static_cast<double>(v[0] & 0xffff) / 65535.0, static_cast<double>(v[1] & 0xffff) / 65535.0,
                         static_cast<double>(v[2] & 0xffff) / 65535.0, 1.0};
    }
    if (data) XFree(data);
    return colour;
}

// Without the tray's colours, the theme's text colour: light on a dark theme, whose
// panels are dark too.
GdkRGBA theme_foreground() {
    // A window's own style: a bare style context misses the theme's window rules.
    GtkWidget* probe = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GdkRGBA colour{0, 0, 0, 1};
    gtk_style_context_get_color(gtk_widget_get_style_context(probe), GTK_STATE_FLAG_NORMAL, &colour);
    gtk_widget_destroy(probe);
    return colour;
}

std::optional<MouseButton> button_of(guint button) {
    switch (button) {
        case 1: return MouseButton::Left;
        case 2: return MouseButton::Middle;
        case 3: return MouseButton::Right;
        default: return std::nullopt;
    }
}

class TrayIcon final : public StatusIcon {
public:
    TrayIcon(Shell& shell, const StatusIconSpec& spec, GdkPixbuf* image) : StatusIcon(shell, spec, image) {
        icon_ = gtk_status_icon_new();
        gtk_status_icon_set_name(icon_, spec_.id.c_str());
        paint();
        g_signal_connect(icon_, "button-press-event", G_CALLBACK(on_button), this);
        g_signal_connect(icon_, "button-release-event", G_CALLBACK(on_button), this);
        g_signal_connect(icon_, "popup-menu", G_CALLBACK(on_popup), this);
        // A tray that comes later may publish other colours.
        g_signal_connect_swapped(icon_, "notify::embedded", G_CALLBACK(+[](TrayIcon* self) { self->paint(); }), this);
        gtk_status_icon_set_visible(icon_, TRUE);
    }
    ~TrayIcon() override { g_object_unref(icon_); }

private:
    void paint() {
        std::optional<GdkRGBA> fg;
        if (spec_.template_image) fg = tray_foreground();
        if (spec_.template_image && !fg) fg = theme_foreground();
        GdkPixbuf* shown = fg ? tinted(image_, fg->red, fg->green, fg->blue) : GDK_PIXBUF(g_object_ref(image_));
        gtk_status_icon_set_from_pixbuf(icon_, shown);
        g_object_unref(shown);
    }

    StatusIconRect rect() const {
        GdkRectangle area{};
        if (!gtk_status_icon_get_geometry(icon_, nullptr, &area, nullptr)) area = {};
        return {LogicalPosition{static_cast<double>(area.x), static_cast<double>(area.y)},
                LogicalSize{static_cast<double>(area.width), static_cast<double>(area.height)}};
    }

    static gboolean on_button(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
        auto* self = static_cast<TrayIcon*>(data);
        auto button = button_of(event->button);
        if (!button) return FALSE;
        StatusIconEvent e;
        e.kind = event->type == GDK_2BUTTON_PRESS || event->type == GDK_3BUTTON_PRESS ? StatusIconEventKind::DoubleClick
                                                                                      : StatusIconEventKind::Click;
        e.button = *button;
        e.state = event->type == GDK_BUTTON_RELEASE ? ButtonState::Up : ButtonState::Down;
        e.rect = self->rect();
        self->deliver(e);
        return FALSE;  // the right-button press goes on to open the menu
    }

    static void on_popup(GtkStatusIcon*, guint, guint, gpointer data) {
        auto* self = static_cast<TrayIcon*>(data);
        GdkEvent* trigger = gtk_get_current_event();
        gtk_menu_popup_at_pointer(GTK_MENU(self->menu_), trigger);
        if (trigger) gdk_event_free(trigger);
    }

    GtkStatusIcon* icon_ = nullptr;
};

G_GNUC_END_IGNORE_DEPRECATIONS

}  // namespace

std::shared_ptr<StatusIcon> make_tray_icon(Shell& shell, const StatusIconSpec& spec, GdkPixbuf* image) {
    return std::make_shared<TrayIcon>(shell, spec, image);
}

// ---- the shell's entry ----------------------------------------------------------

Status GtkShell::create_status_icon(StatusIconSpec spec) {
    return on_main<Unit>([this, spec = std::move(spec)]() -> Status {
        if (status_icon_) return fail("the status icon exists already");
        auto image = decode_icon(spec.png);
        if (!image) return Error{image.error()};
        if (auto item = make_notifier_item(*this, spec, g_object_ref(*image))) {
            g_object_unref(*image);
            status_icon_ = std::move(item);
            return ok();
        }
        status_icon_ = make_tray_icon(*this, spec, *image);
        return ok();
    });
}

}  // namespace tevu::shell::gtk
