// Windows of the GTK shell: creation with their attributes, the window operations,
// the focus hand-back and the window events.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cmath>
#include <map>
#include <optional>

#include "platform/handle.hpp"
#include "shell/gtk/bridge.hpp"
#include "shell/gtk/gtk_shell_private.hpp"
#include "shell/gtk/shortcut.hpp"
#include "shell/gtk/x11.hpp"

// Last: Xlib's macros would rename our types.
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <gdk/gdkx.h>
#undef Status

namespace tevu::shell::gtk {

namespace {

Error missing(std::string_view label) { return fail("window not found: " + std::string(label)); }

void on_window_event(GtkShell& shell, const WindowEvent& event) {
    if (const WindowEventHandler& handler = shell.priv().on_window_event) handler(shell, event);
}

int scale_of(GtkWidget* window) { return std::max(1, gtk_widget_get_scale_factor(window)); }

int to_logical(double physical, int scale) { return static_cast<int>(std::lround(physical / scale)); }

// Top-left corner, logical.
void move_to(WindowRecord& r, int x, int y) {
    gtk_window_move(GTK_WINDOW(r.window), x, y);
    if (gtk_widget_get_visible(r.window))
        r.placed_while_hidden.reset();
    else
        r.placed_while_hidden = std::make_pair(x, y);
}

int height_of(WindowRecord& r) {
    if (r.height > 0) return r.height;
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(r.window), &width, &height);
    return height;
}

// A fixed-size window is resizable for GTK, pinned by equal minimum and maximum
// hints: GTK's own non-resizable windows do not shrink to a smaller size. Under
// south-west gravity the bottom edge stays where it was put.
void apply_size(WindowRecord& r, int width, int height) {
    width = std::max(1, width);
    height = std::max(1, height);
    r.height = height;
    if (r.bottom_left) {
        r.bottom_kept_for = 0;
        move_to(r, r.bottom_left->first, r.bottom_left->second - height);
    }
    GtkWindow* w = GTK_WINDOW(r.window);
    if (!r.spec.resizable) {
        GdkGeometry hints{};
        hints.min_width = hints.max_width = width;
        hints.min_height = hints.max_height = height;
        gtk_window_set_geometry_hints(w, nullptr, &hints,
                                      static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
    }
    gtk_window_resize(w, width, height);
}

void apply_stacking(WindowRecord& r) {
    GtkWindow* w = GTK_WINDOW(r.window);
    gtk_window_set_keep_above(w, r.spec.always_on_top);
    if (r.spec.all_workspaces) gtk_window_stick(w);
    gtk_window_set_skip_pager_hint(w, r.spec.skip_taskbar);
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* r = static_cast<WindowRecord*>(data);
    on_window_event(*r->shell, {r->spec.label, WindowEventKind::CloseRequested});
    return r->spec.closable ? FALSE : TRUE;
}

// Another client's keyboard grab (a window manager's menu, a key binding) takes the
// focus only for its length: the window stays the active one, so a page that closes
// on losing focus must not hear of it. Focus moving on during the grab is a real loss.
enum class GrabFocus { Held, Returned };
std::map<const WindowRecord*, GrabFocus> grab_focus;

void report_focus(WindowRecord& r, bool focused) {
    on_window_event(*r.shell, {r.spec.label, focused ? WindowEventKind::Focused : WindowEventKind::Unfocused});
    dispatch_focus(r, focused);
}

// GDK hears of focus changes through XInput 2 where the server has it (its events then
// replace the core ones) and through core events otherwise; XInput 2 also tells a key
// binding's passive grab from an active one, which counts the same here.
struct FocusChange {
    bool in;
    int mode, detail;
};

std::optional<FocusChange> focus_change(const XEvent& e) {
    if (e.type == FocusIn || e.type == FocusOut) return FocusChange{e.type == FocusIn, e.xfocus.mode, e.xfocus.detail};
    if (e.type != GenericEvent || !e.xcookie.data) return std::nullopt;
    static const int xinput = [&] {
        int opcode = -1, event, error;
        return XQueryExtension(e.xcookie.display, "XInputExtension", &opcode, &event, &error) ? opcode : -1;
    }();
    if (e.xcookie.extension != xinput || (e.xcookie.evtype != XI_FocusIn && e.xcookie.evtype != XI_FocusOut))
        return std::nullopt;
    const auto* f = static_cast<const XIFocusInEvent*>(e.xcookie.data);
    const int mode = f->mode == XINotifyPassiveGrab     ? NotifyGrab
                     : f->mode == XINotifyPassiveUngrab ? NotifyUngrab
                                                        : f->mode;
    return FocusChange{e.xcookie.evtype == XI_FocusIn, mode, f->detail};
}

GdkFilterReturn watch_focus_grabs(GdkXEvent* xevent, GdkEvent*, gpointer data) {
    const auto f = focus_change(*static_cast<const XEvent*>(xevent));
    if (!f) return GDK_FILTER_CONTINUE;
    if (f->detail == NotifyInferior || f->detail == NotifyPointer || f->detail == NotifyPointerRoot ||
        f->detail == NotifyDetailNone)
        return GDK_FILTER_CONTINUE;
    auto* r = static_cast<WindowRecord*>(data);
    auto held = grab_focus.find(r);
    if (!f->in && f->mode == NotifyGrab) {
        grab_focus[r] = GrabFocus::Held;
    } else if (held != grab_focus.end() && held->second == GrabFocus::Held) {
        if (f->in && f->mode == NotifyUngrab) {
            held->second = GrabFocus::Returned;
        } else if (!f->in) {
            grab_focus.erase(held);
            report_focus(*r, false);
        }
    }
    return GDK_FILTER_CONTINUE;
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
    auto* r = static_cast<WindowRecord*>(data);
    if (auto held = grab_focus.find(r); held != grab_focus.end()) {
        grab_focus.erase(held);
        return FALSE;
    }
    report_focus(*r, true);
    return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
    auto* r = static_cast<WindowRecord*>(data);
    if (grab_focus.contains(r)) return FALSE;
    report_focus(*r, false);
    return FALSE;
}

void on_size_allocate(GtkWidget* window, GdkRectangle* alloc, gpointer data) {
    auto* r = static_cast<WindowRecord*>(data);
    if (r->spec.corner_radius > 0) apply_rounded_shape(window, alloc->width, alloc->height, r->spec.corner_radius);
}

// The standard application menu has no bar of its own here; its Quit is the key.
void add_quit_key(WindowRecord& r) {
    gobject_ptr<GtkAccelGroup> keys(gtk_accel_group_new());
    GClosure* quit =
        g_cclosure_new(G_CALLBACK(+[](GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer data) -> gboolean {
                           auto* rec = static_cast<WindowRecord*>(data);
                           if (rec->shell->activation_policy() != ActivationPolicy::Regular) return FALSE;
                           rec->shell->exit(0);
                           return TRUE;
                       }),
                       &r, nullptr);
    gtk_accel_group_connect(keys.get(), GDK_KEY_q, GDK_CONTROL_MASK, GTK_ACCEL_VISIBLE, quit);
    gtk_window_add_accel_group(GTK_WINDOW(r.window), keys.get());
}

// A window that only dims what lies under it stays mapped while the screen is
// composited, clear and letting every click through while its callers have it hidden:
// mapping a monitor-sized window with alpha, its first paint and the compositor's
// repaint of the whole screen would otherwise come before the palette on every summon.
void set_clear(WindowRecord& r, bool clear) {
    r.clear = clear;
    gtk_widget_set_opacity(r.window, clear ? 0.0 : 1.0);
    if (!clear) {
        gtk_widget_input_shape_combine_region(r.window, nullptr);
        return;
    }
    cairo_region_t* nothing = cairo_region_create();
    gtk_widget_input_shape_combine_region(r.window, nothing);
    cairo_region_destroy(nothing);
}

void map_clear(WindowRecord& r) {
    set_clear(r, true);
    gtk_widget_show(r.window);
}

// The window manager has mapped it. One that takes a window into a frame copies its
// input shape when told of a change, not always when it first maps it: a clear
// window's empty shape is given again.
gboolean on_mapped(GtkWidget*, GdkEvent*, gpointer data) {
    auto* r = static_cast<WindowRecord*>(data);
    r->map_asked = false;
    if (r->clear) set_clear(*r, true);
    return FALSE;
}

// Under south-west gravity: a page that fits its window twice in a row has its second
// move overtaken by GTK's own request for the size, which carries the position GTK
// asked for last (seen with KWin). Once the window has its new height, its bottom
// edge is put back, once for each height so that a manager that holds it elsewhere
// is not asked again and again.
gboolean on_configured(GtkWidget*, GdkEventConfigure* e, gpointer data) {
    auto* r = static_cast<WindowRecord*>(data);
    if (!r->bottom_left || e->height != r->height || e->height == r->bottom_kept_for) return FALSE;
    int x = r->bottom_left->first, y = r->bottom_left->second - e->height;
    if (e->x == x && e->y == y) return FALSE;
    r->bottom_kept_for = e->height;
    gtk_window_move(GTK_WINDOW(r->window), x, y);
    return FALSE;
}

}  // namespace

void retire_window(WindowRecord* rec) { rec->shell->retire(rec); }

WindowRecord* GtkShell::record(std::string_view label) {
    auto it = windows_.find(label);
    return it == windows_.end() || !it->second->alive ? nullptr : it->second.get();
}

Status GtkShell::create_window(const WindowSpec& spec) {
    return on_main<Unit>([this, spec]() -> Status { return create_window_now(spec); });
}

Status GtkShell::create_window_now(const WindowSpec& spec) {
    if (spec.label.empty()) return fail("a window needs a label");
    if (record(spec.label)) return fail("a window labelled " + spec.label + " already exists");
    if (spec.url.empty()) return fail("window " + spec.label + " has no page");

    auto rec = std::make_unique<WindowRecord>();
    WindowRecord& r = *rec;
    r.spec = spec;
    r.shell = this;
    r.local = spec.url.find("://") == std::string::npos;
    std::string uri = r.local ? std::string(kPageOrigin) + "/" + spec.url : spec.url;

    gobject_ptr<WebKitUserContentManager> content(webkit_user_content_manager_new());
    if (r.local) install_bridge(content.get(), r);

    WebKitWebView* related = nullptr;
    if (!spec.share_process_with.empty())
        if (WindowRecord* other = record(spec.share_process_with)) related = other->view;
    // A related view joins the other's web process but keeps its own content manager,
    // so its page's calls still arrive on its own handler.
    GtkWidget* view =
        related ? GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager",
                                          content.get(), "settings", settings_.get(), nullptr))
                : GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(), "user-content-manager",
                                          content.get(), "settings", settings_.get(), nullptr));
    content.reset();
    if (!view) return fail("cannot create the webview of window " + spec.label);
    r.view = WEBKIT_WEB_VIEW(view);
    watch_page(r);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (!window) return fail("cannot create window " + spec.label);
    r.window = window;
    GtkWindow* w = GTK_WINDOW(window);
    gtk_window_set_title(w, spec.title.c_str());
    gtk_window_set_resizable(w, TRUE);  // fixed sizes are pinned by hints (apply_size)
    gtk_window_set_decorated(w, spec.decorations);
    gtk_window_set_skip_taskbar_hint(w, spec.skip_taskbar || policy_ == ActivationPolicy::Accessory);
    // A window manager reads and converts a window's whole icon each time it maps it
    // (350 KB at all six sizes), on the way to every summon; out of the taskbar, only a
    // window switcher shows it, and small.
    if (spec.skip_taskbar && small_icons_) gtk_window_set_icon_list(w, small_icons_.get());
    gtk_window_set_type_hint(w, spec.decorations ? GDK_WINDOW_TYPE_HINT_NORMAL
                                : spec.focusable ? GDK_WINDOW_TYPE_HINT_UTILITY
                                                 : GDK_WINDOW_TYPE_HINT_NOTIFICATION);
    apply_stacking(r);
    if (!spec.focusable) {
        gtk_window_set_accept_focus(w, FALSE);
        gtk_window_set_focus_on_map(w, FALSE);
        gtk_widget_set_can_focus(view, FALSE);
    }
    if (spec.transparent) {
        if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window)))
            gtk_widget_set_visual(window, rgba);
        gtk_widget_set_app_paintable(window, TRUE);
        GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(r.view, &clear);
    }
    int width = static_cast<int>(std::lround(spec.size.width)),
        height = static_cast<int>(std::lround(spec.size.height));
    gtk_window_set_default_size(w, width, height);
    if (spec.resizable && spec.min_size) {
        GdkGeometry hints{};
        hints.min_width = static_cast<int>(std::lround(spec.min_size->width));
        hints.min_height = static_cast<int>(std::lround(spec.min_size->height));
        gtk_window_set_geometry_hints(w, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    if (spec.app_menu) add_quit_key(r);
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_widget_show(view);

    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), &r);
    g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus_in), &r);
    g_signal_connect(window, "focus-out-event", G_CALLBACK(on_focus_out), &r);
    g_signal_connect(window, "size-allocate", G_CALLBACK(on_size_allocate), &r);
    g_signal_connect(window, "map-event", G_CALLBACK(on_mapped), &r);
    g_signal_connect(window, "configure-event", G_CALLBACK(on_configured), &r);
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                         auto* rec = static_cast<WindowRecord*>(data);
                         grab_focus.erase(rec);
                         rec->alive = false;
                         rec->window = nullptr;
                         rec->view = nullptr;
                         retire_window(rec);
                     }),
                     &r);

    if (!spec.resizable) apply_size(r, width, height);
    // The X window exists from now on, hidden, so its attributes are in place before
    // the window manager first sees it mapped.
    gtk_widget_realize(window);
    if (GdkWindow* own = gtk_widget_get_window(window); GDK_IS_X11_WINDOW(own))
        gdk_window_add_filter(own, watch_focus_grabs, &r);
    webkit_web_view_load_uri(r.view, uri.c_str());
    windows_[spec.label] = std::move(rec);
    link_stacking();
    if (spec.needs_compositor && composited()) map_clear(r);
    return ok();
}

// Two keep-above windows share one layer, where the window manager may put either on
// top (openbox lifts a utility window's whole group with it). A transient always
// stands above the window it is transient for.
void GtkShell::link_stacking() {
    for (auto& [label, r] : windows_) {
        if (r->spec.stays_above.empty() || !r->window) continue;
        WindowRecord* below = record(r->spec.stays_above);
        GtkWindow* parent = below && below->window ? GTK_WINDOW(below->window) : nullptr;
        if (parent && gtk_window_get_transient_for(GTK_WINDOW(r->window)) != parent)
            gtk_window_set_transient_for(GTK_WINDOW(r->window), parent);
    }
}

bool GtkShell::composited() const {
    GdkScreen* screen = gdk_screen_get_default();
    return screen && gdk_screen_is_composited(screen);
}

// Compositing can stop while such a window is mapped (the compositor quits): it would
// turn opaque where it stands. When compositing comes back it is mapped clear again.
void GtkShell::watch_compositing() {
    GdkScreen* screen = gdk_screen_get_default();
    if (!screen) return;
    g_signal_connect(screen, "composited-changed", G_CALLBACK(+[](GdkScreen* s, gpointer self) {
                         bool composited = gdk_screen_is_composited(s);
                         for (auto& [label, r] : static_cast<GtkShell*>(self)->windows_) {
                             if (!r->alive || !r->spec.needs_compositor || !r->window) continue;
                             if (!composited) {
                                 gtk_widget_hide(r->window);
                                 r->clear = false;
                             } else if (!gtk_widget_get_visible(r->window)) {
                                 map_clear(*r);
                             }
                         }
                     }),
                     this);
}

void GtkShell::retire(WindowRecord* rec) {
    auto it = windows_.find(rec->spec.label);
    if (it == windows_.end() || it->second.get() != rec) return;
    retired_.push_back(std::move(it->second));
    windows_.erase(it);
}

bool GtkShell::has_window(std::string_view label) {
    auto found = on_main<bool>([this, l = std::string(label)]() -> Result<bool> { return record(l) != nullptr; });
    return found && *found;
}

// Read as the window manager changes it rather than before a summon: a round trip on
// the way from the key press to the palette.
void GtkShell::follow_active_window() {
    if (!is_x11_display()) return;
    GdkWindow* root = gdk_get_default_root_window();
    gdk_window_set_events(root, static_cast<GdkEventMask>(gdk_window_get_events(root) | GDK_PROPERTY_CHANGE_MASK));
    gdk_window_add_filter(
        root,
        +[](GdkXEvent* xevent, GdkEvent*, gpointer self) {
            const auto* e = static_cast<const XEvent*>(xevent);
            if (e->type == PropertyNotify && e->xproperty.atom == gdk_x11_get_xatom_by_name_for_display(
                                                                      gdk_display_get_default(), "_NET_ACTIVE_WINDOW"))
                static_cast<GtkShell*>(self)->active_ = active_window();
            return GDK_FILTER_CONTINUE;
        },
        this);
    active_ = active_window();
}

void GtkShell::remember_active_window() {
    if (active_ != 0 && !is_ours(active_)) remembered_window_ = active_;
}

bool GtkShell::is_ours(unsigned long xid) {
    for (auto& [label, r] : windows_)
        if (r->window && xid_of(r->window) == xid) return true;
    return false;
}

template <class T, class F>
Result<T> GtkShell::on_window(std::string_view label, F f) {
    return on_main<T>([this, l = std::string(label), f = std::move(f)]() -> Result<T> {
        WindowRecord* r = record(l);
        if (!r) return missing(l);
        return f(r);
    });
}

Status GtkShell::show(std::string_view label) {
    return on_window<Unit>(label, [this](WindowRecord* r) -> Status {
        if (r->spec.needs_compositor && !composited()) return ok();
        if (r->clear) {
            set_clear(*r, false);
            // Windows kept above that came since it was mapped would stand over it.
            gdk_window_raise(gtk_widget_get_window(r->window));
            return ok();
        }
        if (r->spec.focusable) remember_active_window();
        if (!gtk_widget_get_visible(r->window)) r->map_asked = true;
        gtk_widget_show(r->window);
        // A window shown soon after it was hidden can still be on its way out of the
        // window manager's hands, which then puts it back where it was and drops the
        // position given while hidden. Moving it again once mapped reaches the manager
        // after the map request, so the window ends up where it was asked to be.
        if (auto placed = std::exchange(r->placed_while_hidden, std::nullopt))
            gtk_window_move(GTK_WINDOW(r->window), placed->first, placed->second);
        return ok();
    });
}

Status GtkShell::hide(std::string_view label) {
    return on_window<Unit>(label, [this](WindowRecord* r) -> Status {
        r->map_asked = false;
        if (r->spec.needs_compositor && composited() && gtk_widget_get_visible(r->window))
            set_clear(*r, true);
        else
            gtk_widget_hide(r->window);
        return ok();
    });
}

Status GtkShell::set_position(std::string_view label, PhysicalPosition p) {
    return on_window<Unit>(label, [this, p](WindowRecord* r) -> Status {
        int scale = scale_of(r->window);
        int x = to_logical(p.x, scale), y = to_logical(p.y, scale);
        if (r->gravity == Gravity::SouthWest) {
            r->bottom_left = std::make_pair(x, y);
            r->bottom_kept_for = 0;
            y -= height_of(*r);
        }
        move_to(*r, x, y);
        return ok();
    });
}

Status GtkShell::set_gravity(std::string_view label, Gravity gravity) {
    return on_window<Unit>(label, [gravity](WindowRecord* r) -> Status {
        r->gravity = gravity;
        r->bottom_left.reset();
        return ok();
    });
}

Status GtkShell::set_size(std::string_view label, PhysicalSize s) {
    return on_window<Unit>(label, [this, s](WindowRecord* r) -> Status {
        int scale = scale_of(r->window);
        apply_size(*r, to_logical(s.width, scale), to_logical(s.height, scale));
        return ok();
    });
}

Status GtkShell::set_focus(std::string_view label) {
    return on_window<Unit>(label, [this](WindowRecord* r) -> Status {
        if (r->spec.focusable) remember_active_window();
        // The key press that summons is the user's latest action: its own time needs no
        // round trip to the server.
        uint32_t time = shortcut_press_time();
        // Shown just now and not mapped yet: presenting would show it a second time
        // (its hints set again, a raise and a map request more for the window manager
        // to handle before the activation). New windows come on top; only the focus is asked.
        if (r->map_asked && gtk_widget_get_visible(r->window)) {
            gdk_window_focus(gtk_widget_get_window(r->window), time ? time : server_time(r->window));
            return ok();
        }
        gtk_window_present_with_time(GTK_WINDOW(r->window), time ? time : server_time(r->window));
        return ok();
    });
}

Result<bool> GtkShell::is_visible(std::string_view label) {
    return on_window<bool>(
        label, [](WindowRecord* r) -> Result<bool> { return gtk_widget_get_visible(r->window) && !r->clear; });
}

Result<PhysicalPosition> GtkShell::outer_position(std::string_view label) {
    return on_window<PhysicalPosition>(label, [](WindowRecord* r) -> Result<PhysicalPosition> {
        int x = 0, y = 0;
        gtk_window_get_position(GTK_WINDOW(r->window), &x, &y);
        int scale = scale_of(r->window);
        return PhysicalPosition{x * scale, y * scale};
    });
}

Result<double> GtkShell::scale_factor(std::string_view label) {
    return on_window<double>(
        label, [](WindowRecord* r) -> Result<double> { return static_cast<double>(scale_of(r->window)); });
}

Status GtkShell::allow_over_fullscreen(std::string_view label) {
    return on_window<Unit>(label, [this](WindowRecord* r) -> Status {
        apply_stacking(*r);
        return ok();
    });
}

void GtkShell::hand_back_focus() {
    if (!on_main_thread()) return;
    unsigned long target = remembered_window_;
    remembered_window_ = 0;
    if (target == 0) return;
    // Another application's window took the keyboard meanwhile: leave it there.
    unsigned long now = active_window();
    if (now != 0 && now != target && !is_ours(now)) return;
    if (!window_exists(target)) return;
    // A timestamp from one of our own windows: GDK watches their property changes,
    // not the root window's.
    GtkWidget* ours = nullptr;
    for (auto& [label, r] : windows_)
        if (r->window && gtk_widget_get_realized(r->window)) ours = r->window;
    request_activation(target, ours ? server_time(ours) : 0);
}

}  // namespace tevu::shell::gtk
