// The status icon as a StatusNotifierItem: our own object on the session bus, with its
// menu exported over com.canonical.dbusmenu, which is what the hosts open on a right
// click. Activate is a left click at the given screen position; ContextMenu, for hosts
// that ask for it, opens our own menu there.
//
// Nothing here waits on the bus: the item's name is taken, and the item registered,
// asynchronously, every time a StatusNotifierWatcher appears (a panel that starts
// late or restarts). While no watcher takes the item, an icon in the XEmbed tray
// stands in for it.
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libdbusmenu-glib/client.h>  // the item types
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "generated/sni_item.h"
#include "platform/handle.hpp"
#include "shell/gtk/status_icon.hpp"

namespace tevu::shell::gtk {

namespace {

constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/StatusNotifierMenu";
constexpr int kOutlineRadius = 3;  // of the 44-pixel image, drawn at about half that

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

// Writes the SVG icons where hosts look for them through IconThemePath: as a theme
// folder (hicolor/scalable/apps) and, for hosts that take the path as a plain folder
// of icons, at its top. The answer is that path; empty when they cannot be written.
std::string write_icons(const std::vector<std::pair<std::string, std::string>>& icons) {
    std::filesystem::path root = std::filesystem::path(g_get_user_runtime_dir()) / "com.tevu.desktop" / "icons";
    std::filesystem::path apps = root / "hicolor" / "scalable" / "apps";
    std::error_code ec;
    std::filesystem::create_directories(apps, ec);
    if (ec) return {};
    for (const auto& [name, svg] : icons) {
        if (name.empty() || svg.empty()) return {};
        for (const auto& file : {apps / (name + ".svg"), root / (name + ".svg")})
            if (!g_file_set_contents(file.c_str(), svg.data(), static_cast<gssize>(svg.size()), nullptr)) return {};
    }
    return root.string();
}

// A dbusmenu label reads "_" as the mark of a mnemonic; ours are shown as they stand.
std::string menu_label(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '_') out += '_';
        out += c;
    }
    return out;
}

class NotifierItem final : public StatusIcon {
public:
    NotifierItem(Shell& shell, const StatusIconSpec& spec, GdkPixbuf* image, GDBusConnection* bus)
        : StatusIcon(shell, spec, image),
          bus_(bus),
          item_(tevu_status_notifier_item_skeleton_new()),
          cancel_(g_cancellable_new()) {
        static std::atomic<int> serial{0};
        service_ = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-" + std::to_string(++serial);
        // A symbolic icon where the panel draws it in its own colour; elsewhere one that
        // carries its own contrast (Plasma and swaybar draw a symbolic one as it is,
        // dark on their dark panels).
        bool recoloured = panel_recolours_symbolic_icons(g_getenv("XDG_CURRENT_DESKTOP"));
        icon_name_ = recoloured ? spec_.symbolic_name : spec_.outlined_name;
        theme_path_ =
            write_icons({{spec_.symbolic_name, spec_.symbolic_svg}, {spec_.outlined_name, spec_.outlined_svg}});
        set_properties();
        g_signal_connect(item_.get(), "handle-activate", G_CALLBACK(on_activate), this);
        g_signal_connect(item_.get(), "handle-context-menu", G_CALLBACK(on_context_menu), this);
        g_signal_connect(item_.get(), "handle-secondary-activate", G_CALLBACK(on_secondary_activate), this);
        g_signal_connect(item_.get(), "handle-scroll", G_CALLBACK(on_scroll), this);
    }

    ~NotifierItem() override {
        g_cancellable_cancel(cancel_.get());
        if (watch_) g_bus_unwatch_name(watch_);
        if (owner_id_) g_bus_unown_name(owner_id_);
        g_signal_handlers_disconnect_by_data(item_.get(), this);
        if (exported_) g_dbus_interface_skeleton_unexport(G_DBUS_INTERFACE_SKELETON(item_.get()));
        menu_server_.reset();
        fallback_.reset();
    }

    // Exports the item and its menu, then takes the item's name and follows the
    // watcher; all of it answered later on the main loop.
    bool start() {
        exported_ =
            g_dbus_interface_skeleton_export(G_DBUS_INTERFACE_SKELETON(item_.get()), bus_.get(), kItemPath, nullptr);
        if (!exported_) return false;
        export_menu();
        owner_id_ = g_bus_own_name_on_connection(bus_.get(), service_.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
                                                 on_name_acquired, on_name_lost, this, nullptr);
        watch_ = g_bus_watch_name_on_connection(bus_.get(), kWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE, on_watcher,
                                                on_no_watcher, this, nullptr);
        return true;
    }

private:
    // All set before the item is exported and never changed, so no change is signalled.
    void set_properties() {
        TevuStatusNotifierItem* item = item_.get();
        tevu_status_notifier_item_set_category(item, "ApplicationStatus");
        tevu_status_notifier_item_set_id(item, spec_.id.c_str());
        tevu_status_notifier_item_set_title(item, spec_.title.c_str());
        tevu_status_notifier_item_set_status(item, "Active");
        tevu_status_notifier_item_set_window_id(item, 0);
        // The name only while its file is there to be found.
        tevu_status_notifier_item_set_icon_name(item, theme_path_.empty() ? "" : icon_name_.c_str());
        tevu_status_notifier_item_set_icon_theme_path(item, theme_path_.c_str());
        // Drawn as it is by every host that takes it.
        gobject_ptr<GdkPixbuf> pixmap(outlined(image_.get(), kOutlineRadius));
        tevu_status_notifier_item_set_icon_pixmap(item, pixmaps_of(pixmap.get()));
        tevu_status_notifier_item_set_overlay_icon_name(item, "");
        tevu_status_notifier_item_set_overlay_icon_pixmap(item, empty_pixmaps());
        tevu_status_notifier_item_set_attention_icon_name(item, "");
        tevu_status_notifier_item_set_attention_icon_pixmap(item, empty_pixmaps());
        tevu_status_notifier_item_set_attention_movie_name(item, "");
        tevu_status_notifier_item_set_tool_tip(
            item, g_variant_new("(s@a(iiay)ss)", "", empty_pixmaps(), spec_.title.c_str(), ""));
        // A left click is Activate, not the menu.
        tevu_status_notifier_item_set_item_is_menu(item, FALSE);
        tevu_status_notifier_item_set_menu(item, kMenuPath);
    }

    // The same entries as our own menu, each chosen by its identifier.
    void export_menu() {
        DbusmenuMenuitem* root = dbusmenu_menuitem_new();
        for (const auto& entry : spec_.menu) {
            DbusmenuMenuitem* item = dbusmenu_menuitem_new();
            if (entry.id.empty()) {
                dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TYPE, DBUSMENU_CLIENT_TYPES_SEPARATOR);
            } else {
                dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, menu_label(entry.text).c_str());
                g_object_set_data_full(G_OBJECT(item), "tevu-item", g_strdup(entry.id.c_str()), g_free);
                g_signal_connect(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                                 G_CALLBACK(+[](DbusmenuMenuitem* mi, guint, gpointer self) {
                                     auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(mi), "tevu-item"));
                                     static_cast<NotifierItem*>(self)->chosen(id ? id : "");
                                 }),
                                 this);
            }
            dbusmenu_menuitem_child_append(root, item);
            g_object_unref(item);
        }
        menu_server_.reset(dbusmenu_server_new(kMenuPath));
        dbusmenu_server_set_root(menu_server_.get(), root);
        g_object_unref(root);
    }

    static void on_name_acquired(GDBusConnection*, const gchar*, gpointer data) {
        auto* self = static_cast<NotifierItem*>(data);
        self->named_ = true;
        self->register_with_watcher();
    }

    // Taken by another connection (it cannot be: the name carries our process id), or
    // the bus is gone: no host can reach the item any more.
    static void on_name_lost(GDBusConnection*, const gchar*, gpointer data) {
        auto* self = static_cast<NotifierItem*>(data);
        self->named_ = false;
        self->show_fallback();
    }

    static void on_watcher(GDBusConnection*, const gchar*, const gchar* owner, gpointer data) {
        auto* self = static_cast<NotifierItem*>(data);
        self->watcher_ = owner ? owner : "";
        self->register_with_watcher();
    }

    static void on_no_watcher(GDBusConnection*, const gchar*, gpointer data) {
        auto* self = static_cast<NotifierItem*>(data);
        self->watcher_.clear();
        self->show_fallback();
    }

    // Asked of the watcher's own connection, so that an answer from one that has since
    // gone is told apart. No time limit: a watcher busy at login answers when it can.
    void register_with_watcher() {
        if (!named_ || watcher_.empty()) return;
        struct Pending {
            NotifierItem* self;
            gobject_ptr<GCancellable> cancel;
            std::string watcher;
        };
        auto* pending =
            new Pending{this, gobject_ptr<GCancellable>(G_CANCELLABLE(g_object_ref(cancel_.get()))), watcher_};
        g_dbus_connection_call(
            bus_.get(), watcher_.c_str(), kWatcherPath, kWatcher, "RegisterStatusNotifierItem",
            g_variant_new("(s)", service_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, G_MAXINT, cancel_.get(),
            +[](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
                gerror_ptr error;
                variant_ptr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
                if (g_cancellable_is_cancelled(pending->cancel.get())) return;
                NotifierItem* self = pending->self;
                if (self->watcher_ != pending->watcher) return;  // a newer watcher is asked by now
                if (reply)
                    self->fallback_.reset();
                else
                    self->show_fallback();  // refused: as good as no watcher
            },
            pending);
    }

    void show_fallback() {
        if (!fallback_) fallback_ = make_tray_icon(shell_, spec_, GDK_PIXBUF(g_object_ref(image_.get())));
    }

    void click(MouseButton button, int x, int y) {
        StatusIconEvent e;
        e.kind = StatusIconEventKind::Click;
        e.button = button;
        e.state = ButtonState::Up;
        e.rect = panel_reach(x, y);
        deliver(e);
    }

    // The host gives the click's position only: the icon is taken as that point,
    // reaching to the work area's edge when the point lies in a panel beyond it, so
    // that what opens beside the icon clears the panel.
    static StatusIconRect panel_reach(int x, int y) {
        StatusIconRect at{PhysicalPosition{x, y}, PhysicalSize{0, 0}};
        GdkDisplay* display = gdk_display_get_default();
        int scale = std::max(1, gdk_window_get_scale_factor(gdk_get_default_root_window()));
        GdkMonitor* monitor = display ? gdk_display_get_monitor_at_point(display, x / scale, y / scale) : nullptr;
        if (!monitor) return at;
        GdkRectangle frame, work;
        gdk_monitor_get_geometry(monitor, &frame);
        gdk_monitor_get_workarea(monitor, &work);
        int left = frame.x * scale, top = frame.y * scale, right = left + frame.width * scale,
            bottom = top + frame.height * scale;
        int work_left = work.x * scale, work_top = work.y * scale, work_right = work_left + work.width * scale,
            work_bottom = work_top + work.height * scale;
        if (x < left || x >= right || y < top || y >= bottom) return at;
        auto span = [](int from, int to) { return static_cast<uint32_t>(to - from); };
        if (y < work_top) return {PhysicalPosition{x, y}, PhysicalSize{0, span(y, work_top)}};
        if (y >= work_bottom) return {PhysicalPosition{x, work_bottom}, PhysicalSize{0, span(work_bottom, y)}};
        if (x < work_left) return {PhysicalPosition{x, y}, PhysicalSize{span(x, work_left), 0}};
        if (x >= work_right) return {PhysicalPosition{work_right, y}, PhysicalSize{span(work_right, x), 0}};
        return at;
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
    gobject_ptr<DbusmenuServer> menu_server_;
    gobject_ptr<GCancellable> cancel_;      // cancelled when the item goes
    std::shared_ptr<StatusIcon> fallback_;  // the XEmbed icon, while no watcher takes the item
    std::string service_;
    std::string watcher_;  // the watcher's unique name; empty while there is none
    std::string icon_name_;
    std::string theme_path_;  // holds the icons; empty without them
    guint watch_ = 0, owner_id_ = 0;
    bool exported_ = false;
    bool named_ = false;
};

}  // namespace

std::shared_ptr<StatusIcon> make_notifier_item(Shell& shell, const StatusIconSpec& spec, GdkPixbuf* image) {
    gobject_ptr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    if (!bus) {
        g_object_unref(image);
        return nullptr;
    }
    auto item = std::make_shared<NotifierItem>(shell, spec, image, bus.release());
    if (!item->start()) return nullptr;
    return item;
}

}  // namespace tevu::shell::gtk
