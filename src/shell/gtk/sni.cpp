// The status icon as a StatusNotifierItem: our own object on the session bus,
// registered with the StatusNotifierWatcher. The item offers no exported menu, so
// hosts call ContextMenu on a right click and we open our own menu there; Activate is
// a left click at the given screen position. Should the watcher be replaced (the
// panel restarts), the item registers again with the new one.
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>

#include "generated/sni_item.h"
#include "platform/handle.hpp"
#include "shell/gtk/status_icon.hpp"

namespace tevu::shell::gtk {

namespace {

constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr int kCallTimeoutMs = 3000;

GVariant* empty_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

// ARGB32 in network byte order, straight alpha.
GVariant* pixmaps_of(GdkPixbuf* image) {
    int w = gdk_pixbuf_get_width(image), h = gdk_pixbuf_get_height(image), stride = gdk_pixbuf_get_rowstride(image);
    const guchar* pixels = gdk_pixbuf_read_pixels(image);
    std::string argb;
    argb.reserve(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const guchar* p = pixels + y * stride + x * 4;
            argb += static_cast<char>(p[3]);
            argb += static_cast<char>(p[0]);
            argb += static_cast<char>(p[1]);
            argb += static_cast<char>(p[2]);
        }
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
    GVariant* one = g_variant_new("(ii@ay)", w, h, bytes);
    return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), &one, 1);
}

// Writes the symbolic icon where hosts look for it through IconThemePath: as a theme
// folder (hicolor/scalable/apps) and, for hosts that take the path as a plain folder
// of icons, at its top. The answer is that path; empty when it cannot be written.
std::string write_symbolic_icon(const std::string& name, const std::string& svg) {
    if (name.empty() || svg.empty()) return {};
    std::filesystem::path root = std::filesystem::path(g_get_user_runtime_dir()) / "com.tevu.desktop" / "icons";
    std::filesystem::path apps = root / "hicolor" / "scalable" / "apps";
    std::error_code ec;
    std::filesystem::create_directories(apps, ec);
    if (ec) return {};
    for (const auto& file : {apps / (name + ".svg"), root / (name + ".svg")})
        if (!g_file_set_contents(file.c_str(), svg.data(), static_cast<gssize>(svg.size()), nullptr)) return {};
    return root.string();
}

std::string name_owner(GDBusConnection* bus, const char* name) {
    variant_ptr r(g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
        g_variant_new("(s)", name), G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr));
    if (!r) return {};
    const char* owner = nullptr;
    g_variant_get(r.get(), "(&s)", &owner);
    return owner ? owner : "";
}

class NotifierItem final : public StatusIcon {
public:
    NotifierItem(Shell& shell, const StatusIconSpec& spec, GdkPixbuf* image, GDBusConnection* bus)
        : StatusIcon(shell, spec, image), bus_(bus), item_(tevu_status_notifier_item_skeleton_new()) {
        static std::atomic<int> serial{0};
        service_ = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-" + std::to_string(++serial);
        theme_path_ = write_symbolic_icon(spec_.symbolic_name, spec_.symbolic_svg);
        set_properties();
        g_signal_connect(item_.get(), "handle-activate", G_CALLBACK(on_activate), this);
        g_signal_connect(item_.get(), "handle-context-menu", G_CALLBACK(on_context_menu), this);
        g_signal_connect(item_.get(), "handle-secondary-activate", G_CALLBACK(on_secondary_activate), this);
        g_signal_connect(item_.get(), "handle-scroll", G_CALLBACK(on_scroll), this);
    }

    ~NotifierItem() override {
        if (watch_) g_bus_unwatch_name(watch_);
        g_signal_handlers_disconnect_by_data(item_.get(), this);
        if (exported_) g_dbus_interface_skeleton_unexport(G_DBUS_INTERFACE_SKELETON(item_.get()));
        if (owns_name_) {
            variant_ptr(g_dbus_connection_call_sync(bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                    "org.freedesktop.DBus", "ReleaseName",
                                                    g_variant_new("(s)", service_.c_str()), nullptr,
                                                    G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr));
        }
    }

    // Exports the item, takes its bus name and registers it with the watcher.
    bool start() {
        exported_ =
            g_dbus_interface_skeleton_export(G_DBUS_INTERFACE_SKELETON(item_.get()), bus_.get(), kItemPath, nullptr);
        if (!exported_) return false;
        variant_ptr r(g_dbus_connection_call_sync(
            bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", service_.c_str(), 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr));
        if (!r) return false;
        guint32 reply = 0;
        g_variant_get(r.get(), "(u)", &reply);
        r.reset();
        if (reply != 1 /* primary owner */) return false;
        owns_name_ = true;
        if (!register_with_watcher()) return false;
        watch_ = g_bus_watch_name_on_connection(bus_.get(), kWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE, on_watcher,
                                                nullptr, this, nullptr);
        return true;
    }

private:
    // All set before the item is exported and never changed, so no change is signalled.
    void set_properties() {
        TevuStatusNotifierItem* item = item_.get();
        tevu_status_notifier_item_set_category(item, "ApplicationStatus");
        tevu_status_notifier_item_set_id(item, spec_.id.c_str());
        tevu_status_notifier_item_set_title(item, "");
        tevu_status_notifier_item_set_status(item, "Active");
        tevu_status_notifier_item_set_window_id(item, 0);
        // The symbolic name only while its file is there to be found.
        tevu_status_notifier_item_set_icon_name(item, theme_path_.empty() ? "" : spec_.symbolic_name.c_str());
        tevu_status_notifier_item_set_icon_theme_path(item, theme_path_.c_str());
        tevu_status_notifier_item_set_icon_pixmap(item, pixmaps_of(image_.get()));
        tevu_status_notifier_item_set_overlay_icon_name(item, "");
        tevu_status_notifier_item_set_overlay_icon_pixmap(item, empty_pixmaps());
        tevu_status_notifier_item_set_attention_icon_name(item, "");
        tevu_status_notifier_item_set_attention_icon_pixmap(item, empty_pixmaps());
        tevu_status_notifier_item_set_attention_movie_name(item, "");
        tevu_status_notifier_item_set_tool_tip(item, g_variant_new("(s@a(iiay)ss)", "", empty_pixmaps(), "", ""));
        tevu_status_notifier_item_set_item_is_menu(item, FALSE);
        // No exported menu: hosts then ask for ContextMenu.
        tevu_status_notifier_item_set_menu(item, "/NO_DBUSMENU");
    }

    bool register_with_watcher() {
        variant_ptr r(g_dbus_connection_call_sync(bus_.get(), kWatcher, kWatcherPath, kWatcher,
                                                  "RegisterStatusNotifierItem", g_variant_new("(s)", service_.c_str()),
                                                  nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr));
        if (!r) return false;
        r.reset();
        registered_with_ = name_owner(bus_.get(), kWatcher);
        return true;
    }

    static void on_watcher(GDBusConnection*, const gchar*, const gchar* owner, gpointer data) {
        auto* self = static_cast<NotifierItem*>(data);
        if (owner && self->registered_with_ != owner) (void)self->register_with_watcher();
    }

    void click(MouseButton button, int x, int y) {
        StatusIconEvent e;
        e.kind = StatusIconEventKind::Click;
        e.button = button;
        e.state = ButtonState::Up;
        // The host gives the click's position only: the icon is taken as that point,
        // reaching down to the work area when the point lies in a panel above it, so
        // that what opens under the icon clears the panel.
        uint32_t below = 0;
        GdkDisplay* display = gdk_display_get_default();
        int scale = std::max(1, gdk_window_get_scale_factor(gdk_get_default_root_window()));
        if (GdkMonitor* monitor = display ? gdk_display_get_monitor_at_point(display, x / scale, y / scale) : nullptr) {
            GdkRectangle frame, work;
            gdk_monitor_get_geometry(monitor, &frame);
            gdk_monitor_get_workarea(monitor, &work);
            int top = work.y * scale;
            if (y >= frame.y * scale && y < top) below = static_cast<uint32_t>(top - y);
        }
        e.rect = {PhysicalPosition{x, y}, PhysicalSize{0, below}};
        deliver(e);
    }

    void open_menu(int x, int y) {
        GdkWindow* root = gdk_get_default_root_window();
        int scale = std::max(1, gdk_window_get_scale_factor(root));
        GdkRectangle at{x / scale, y / scale, 1, 1};
        gtk_menu_popup_at_rect(GTK_MENU(menu_), root, &at, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, nullptr);
    }

    // Each answers the call before acting on it.
    static gboolean on_activate(TevuStatusNotifierItem* item, GDBusMethodInvocation* call, gint x, gint y,
                                gpointer data) {
        tevu_status_notifier_item_complete_activate(item, call);
        static_cast<NotifierItem*>(data)->click(MouseButton::Left, x, y);
        return TRUE;
    }

    static gboolean on_context_menu(TevuStatusNotifierItem* item, GDBusMethodInvocation* call, gint x, gint y,
                                    gpointer data) {
        tevu_status_notifier_item_complete_context_menu(item, call);
        auto* self = static_cast<NotifierItem*>(data);
        self->open_menu(x, y);
        self->click(MouseButton::Right, x, y);
        return TRUE;
    }

    static gboolean on_secondary_activate(TevuStatusNotifierItem* item, GDBusMethodInvocation* call, gint x, gint y,
                                          gpointer data) {
        tevu_status_notifier_item_complete_secondary_activate(item, call);
        static_cast<NotifierItem*>(data)->click(MouseButton::Middle, x, y);
        return TRUE;
    }

    // Nothing to do, but answered.
    static gboolean on_scroll(TevuStatusNotifierItem* item, GDBusMethodInvocation* call, gint, const gchar*, gpointer) {
        tevu_status_notifier_item_complete_scroll(item, call);
        return TRUE;
    }

    gobject_ptr<GDBusConnection> bus_;
    gobject_ptr<TevuStatusNotifierItem> item_;
    std::string service_;
    std::string registered_with_;
    std::string theme_path_;  // holds the symbolic icon; empty without one
    guint watch_ = 0;
    bool exported_ = false;
    bool owns_name_ = false;
};

bool watcher_present(GDBusConnection* bus) { return !name_owner(bus, kWatcher).empty(); }

}  // namespace

std::shared_ptr<StatusIcon> make_notifier_item(Shell& shell, const StatusIconSpec& spec, GdkPixbuf* image) {
    gobject_ptr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    if (!bus || !watcher_present(bus.get())) {
        g_object_unref(image);
        return nullptr;
    }
    auto item = std::make_shared<NotifierItem>(shell, spec, image, bus.release());
    if (!item->start()) return nullptr;
    return item;
}

}  // namespace tevu::shell::gtk
