// The status icon's shared parts (image, menu, delivery) and its XEmbed form: an X
// window of our own that the system tray docks, sizes and maps.
#include "shell/gtk/status_icon.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <optional>

#include "shell/gtk/gtk_shell.hpp"

// Last: Xlib's macros would rename our types.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <cairo-xlib.h>
#include <gdk/gdkx.h>
#undef Status

namespace tevu::shell::gtk {

// ---- shared -----------------------------------------------------------------

StatusIcon::StatusIcon(Shell& shell, StatusIconSpec spec, GdkPixbuf* image)
    : shell_(shell), spec_(std::move(spec)), image_(image), menu_(gtk_menu_new()) {
    // A new menu has a floating reference; sinking it makes this object an owner, which the
    // destructor ends with its unref after destroying the widget.
    g_object_ref_sink(menu_);
    for (const auto& item : spec_.menu) {
        // An entry without an identifier is a separator and gets no handler. The others carry a
        // copy of their identifier, which is freed along with the entry, so the handler does not
        // depend on the list's storage.
        GtkWidget* entry =
            item.id.empty() ? gtk_separator_menu_item_new() : gtk_menu_item_new_with_label(item.text.c_str());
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
    // Destroying the menu also destroys its entries and their handlers, which point back to this
    // object. The unref alone would not do that while somebody else, such as the idle call queued
    // in TrayIcon::pressed, still holds the menu.
    gtk_widget_destroy(menu_);
    g_object_unref(menu_);
}

void StatusIcon::deliver(const StatusIconEvent& event) {
    // Both callbacks are optional: an event or a choice without one is dropped.
    if (spec_.on_event) spec_.on_event(shell_, event);
}

void StatusIcon::chosen(const std::string& item) {
    if (spec_.on_menu) spec_.on_menu(shell_, item);
}

Result<GdkPixbuf*> decode_icon(const std::vector<uint8_t>& png) {
    gobject_ptr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
    if (!loader) return fail("no PNG decoder");
    gerror_ptr error;
    // The close runs only after a successful write. It is needed for the verdict too: data that
    // ends too early can pass the write and fail only here.
    bool done = gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), error.out()) &&
                gdk_pixbuf_loader_close(loader.get(), error.out());
    if (!done) {
        std::string why = error.message("unreadable image");
        // A loader must be closed before its last reference goes, also after a failed write. The
        // reason was copied out first, and this close reports nothing.
        gdk_pixbuf_loader_close(loader.get(), nullptr);
        return fail("status icon image: " + why);
    }
    GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader.get());
    // The loader owns the decoded image, so the copy is made before the loader is released. The
    // copy has an alpha channel whether or not the PNG had one: tinted() and outlined() rely on
    // that when they step four bytes per pixel. The caller owns the result.
    GdkPixbuf* rgba = decoded ? gdk_pixbuf_add_alpha(decoded, FALSE, 0, 0, 0) : nullptr;
    loader.reset();
    if (!rgba) return fail("status icon image: nothing decoded");
    return rgba;
}

GdkPixbuf* tinted(GdkPixbuf* image, double r, double g, double b) {
    // Works on a copy, since the icon's image is used again for later paints in other colours.
    // Only the colour bytes are replaced; alpha carries the shape and stays as it is. The caller
    // owns the copy.
    GdkPixbuf* out = gdk_pixbuf_copy(image);
    int w = gdk_pixbuf_get_width(out), h = gdk_pixbuf_get_height(out), stride = gdk_pixbuf_get_rowstride(out);
    guchar* pixels = gdk_pixbuf_get_pixels(out);
    // Clamps to 0..1 and rounds to the nearest byte: 0.5 gives 127.5 + 0.5 = 128, and anything
    // above 1 gives 255.
    auto channel = [](double v) { return static_cast<guchar>(std::clamp(v, 0.0, 1.0) * 255 + 0.5); };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            guchar* p = pixels + y * stride + x * 4;
            p[0] = channel(r), p[1] = channel(g), p[2] = channel(b);
        }
    return out;
}

GdkPixbuf* outlined(GdkPixbuf* image, int radius) {
    int w = gdk_pixbuf_get_width(image), h = gdk_pixbuf_get_height(image);
    int in_stride = gdk_pixbuf_get_rowstride(image);
    const guchar* in = gdk_pixbuf_read_pixels(image);
    // The size stays that of the input, so the outline of a glyph that touches the image's edge is
    // cut off there.
    GdkPixbuf* out = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, w, h);
    int stride = gdk_pixbuf_get_rowstride(out);
    guchar* px = gdk_pixbuf_get_pixels(out);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The outline: the most opaque glyph pixel within the radius.
            int halo = 0;
            for (int dy = -radius; dy <= radius; ++dy)
                for (int dx = -radius; dx <= radius; ++dx) {
                    int sx = x + dx, sy = y + dy;
                    // Keeps the search to a disc inside the image. With radius 3, the offset (2,2)
                    // counts, as 8 <= 9, and (3,1) does not, as 10 > 9.
                    if (dx * dx + dy * dy > radius * radius || sx < 0 || sy < 0 || sx >= w || sy >= h) continue;
                    halo = std::max(halo, static_cast<int>(in[sy * in_stride + sx * 4 + 3]));
                }
            // The glyph over white, straight alpha.
            const guchar* g = in + y * in_stride + x * 4;
            double ga = g[3] / 255.0, ha = halo / 255.0;
            // The glyph covers the white outline, which shows through by what the glyph leaves
            // open. A black glyph pixel of alpha 128 beside a fully opaque one has ga = 128/255
            // and ha = 1, so a = 1: the result is grey 127 at alpha 255.
            double a = ga + ha * (1 - ga);
            guchar* p = px + y * stride + x * 4;
            for (int c = 0; c < 3; ++c)
                p[c] = a > 0 ? static_cast<guchar>((g[c] * ga + 255 * ha * (1 - ga)) / a + 0.5) : 0;
            p[3] = static_cast<guchar>(a * 255 + 0.5);
        }
    return out;
}

bool panel_recolours_symbolic_icons(const char* current_desktop) {
    if (!current_desktop) return false;
    gchar_ptr lowered(g_ascii_strdown(current_desktop, -1));
    // The variable may hold several names between colons: "ubuntu:GNOME" is lowered and split into
    // "ubuntu" and "gnome", and the second matches. Whole names are compared, so a longer name
    // that merely contains one of them does not count.
    gchar** names = g_strsplit(lowered.get(), ":", -1);
    bool recolours = false;
    for (gchar** n = names; *n; ++n)
        if (g_str_equal(*n, "gnome") || g_str_equal(*n, "xfce")) recolours = true;
    g_strfreev(names);
    return recolours;
}

// ---- XEmbed -------------------------------------------------------------------

namespace {

// A 32-bit property of the tray's window, when it has at least that many values of
// that type (AnyPropertyType: of any).
std::optional<std::vector<unsigned long>> tray_cardinals(GdkDisplay* gd, ::Window manager, Atom property, Atom wanted,
                                                         unsigned long at_least) {
    // No window owns the tray selection, so there is nothing to ask.
    if (manager == None) return std::nullopt;
    Display* dpy = GDK_DISPLAY_XDISPLAY(gd);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // The window belongs to another client and can go away at any moment; without the trap, the
    // resulting X error would end the program.
    gdk_x11_display_error_trap_push(gd);
    // Reads at most 12 values; whatever the property holds beyond them is left out.
    int rc = XGetWindowProperty(dpy, manager, property, 0, 12, False, wanted, &type, &format, &count, &after, &data);
    gdk_x11_display_error_trap_pop_ignored(gd);
    std::optional<std::vector<unsigned long>> values;
    if (rc == Success && data && (wanted == AnyPropertyType || type == wanted) && format == 32 && count >= at_least) {
        // Xlib hands 32-bit items over as an array of long, which is 8 bytes per item on 64-bit
        // Linux. Reading them as uint32_t would give wrong values there.
        auto* v = reinterpret_cast<unsigned long*>(data);
        values = std::vector<unsigned long>(v, v + count);
    }
    if (data) XFree(data);
    return values;
}

// The foreground colour that the tray publishes for its icons, if it does.
std::optional<GdkRGBA> tray_foreground() {
    GdkDisplay* gd = gdk_display_get_default();
    if (!gd || !GDK_IS_X11_DISPLAY(gd)) return std::nullopt;
    Display* dpy = GDK_DISPLAY_XDISPLAY(gd);
    std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(dpy));
    ::Window manager = XGetSelectionOwner(dpy, XInternAtom(dpy, selection.c_str(), False));
    auto v = tray_cardinals(gd, manager, XInternAtom(dpy, "_NET_SYSTEM_TRAY_COLORS", False), XA_CARDINAL, 3);
    if (!v) return std::nullopt;
    // Each value is a 16-bit channel in the low bits: 0xffff becomes 1.0 and 0x8000 about 0.5.
    return GdkRGBA{static_cast<double>((*v)[0] & 0xffff) / 65535.0, static_cast<double>((*v)[1] & 0xffff) / 65535.0,
                   static_cast<double>((*v)[2] & 0xffff) / 65535.0, 1.0};
}

// Without the tray's colours, the theme's text colour: light on a dark theme, whose
// panels are dark too.
GdkRGBA theme_foreground() {
    // A window's own style: a bare style context misses the theme's window rules.
    GtkWidget* probe = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GdkRGBA colour{0, 0, 0, 1};
    gtk_style_context_get_color(gtk_widget_get_style_context(probe), GTK_STATE_FLAG_NORMAL, &colour);
    // GTK itself holds a reference to each toplevel window, so the probe, though never shown,
    // stays until it is destroyed.
    gtk_widget_destroy(probe);
    return colour;
}

std::optional<MouseButton> button_of(unsigned int button) {
    switch (button) {
        case 1:
            return MouseButton::Left;
        case 2:
            return MouseButton::Middle;
        case 3:
            return MouseButton::Right;
        default:
            // Other buttons, among them those that X uses for the scroll wheel, have no event
            // here, and pressed() drops them.
            return std::nullopt;
    }
}

// An icon in the XEmbed system tray: a plain X window of ours that the tray docks,
// maps and sizes. Not a GtkPlug: GDK counts maps it made itself, and a window that
// the tray maps leaves that count off (a Gdk-CRITICAL, or painting held for good).
class TrayIcon final : public StatusIcon {
public:
    TrayIcon(Shell& shell, const StatusIconSpec& spec, GdkPixbuf* image) : StatusIcon(shell, spec, image) {
        display_ = gdk_display_get_default();
        // Without an X11 display the object still exists, with its menu, but shows nothing: dpy_
        // stays null, and the destructor then has nothing to undo.
        if (!display_ || !GDK_IS_X11_DISPLAY(display_)) return;
        dpy_ = GDK_DISPLAY_XDISPLAY(display_);
        root_ = DefaultRootWindow(dpy_);
        std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(dpy_));
        selection_ = XInternAtom(dpy_, selection.c_str(), False);
        manager_atom_ = XInternAtom(dpy_, "MANAGER", False);
        opcode_ = XInternAtom(dpy_, "_NET_SYSTEM_TRAY_OPCODE", False);
        colors_ = XInternAtom(dpy_, "_NET_SYSTEM_TRAY_COLORS", False);
        // A filter on no particular window sees every X event that GDK reads. It has to be so
        // wide, because neither the tray's window nor our own is one that GDK knows.
        gdk_window_add_filter(nullptr, on_xevent, this);
        // A tray that starts later announces itself on the root window.
        XWindowAttributes attrs{};
        XGetWindowAttributes(dpy_, root_, &attrs);
        // XSelectInput replaces this client's whole mask for the window, and GDK shares the
        // connection: the events already selected on the root are kept by adding to them.
        XSelectInput(dpy_, root_, attrs.your_event_mask | StructureNotifyMask);
        dock();
    }
    ~TrayIcon() override {
        if (!dpy_) return;
        // First, so that no further event reaches an object that is going away.
        gdk_window_remove_filter(nullptr, on_xevent, this);
        // The tray may have destroyed our window together with its own, in which case the destroy
        // below is an error to ignore.
        gdk_x11_display_error_trap_push(display_);
        if (window_) XDestroyWindow(dpy_, window_);
        gdk_x11_display_error_trap_pop_ignored(display_);
    }

private:
    static constexpr long kRequestDock = 0;
    static constexpr long kXembedMapped = 1;

    // Finds the present tray, makes a fresh window and asks the tray to take it. Runs at
    // construction and again whenever a tray announces itself. Without a tray it leaves manager_
    // at None and waits for the next announcement.
    void dock() {
        gdk_x11_display_error_trap_push(display_);
        // With the server held, the owner cannot disappear between the question and the selection
        // of its events; otherwise its DestroyNotify could be missed. The hold stops all other
        // clients, so it spans just these requests and the ungrab is flushed at once.
        XGrabServer(dpy_);
        manager_ = XGetSelectionOwner(dpy_, selection_);
        if (manager_ != None) XSelectInput(dpy_, manager_, StructureNotifyMask | PropertyChangeMask);
        XUngrabServer(dpy_);
        XFlush(dpy_);
        // An error means that the tray's window could not be watched, so it is treated as no tray
        // at all.
        if (gdk_x11_display_error_trap_pop(display_)) manager_ = None;
        if (manager_ == None) return;
        // A window's visual is fixed when it is created, and another tray may name a different
        // one, so the old window is not used again.
        if (window_) {
            gdk_x11_display_error_trap_push(display_);
            XDestroyWindow(dpy_, window_);
            gdk_x11_display_error_trap_pop_ignored(display_);
            window_ = 0;
        }
        create_window();
        XClientMessageEvent m{};
        m.type = ClientMessage;
        m.window = manager_;
        m.message_type = opcode_;
        m.format = 32;
        m.data.l[0] = CurrentTime;
        m.data.l[1] = kRequestDock;
        m.data.l[2] = static_cast<long>(window_);
        gdk_x11_display_error_trap_push(display_);
        XSendEvent(dpy_, manager_, False, NoEventMask, reinterpret_cast<XEvent*>(&m));
        XSync(dpy_, False);
        gdk_x11_display_error_trap_pop_ignored(display_);
    }

    // In the tray's visual when it names one (an ARGB tray blends us), otherwise the
    // default one over the tray's own background.
    void create_window() {
        Visual* visual = DefaultVisual(dpy_, DefaultScreen(dpy_));
        int depth = DefaultDepth(dpy_, DefaultScreen(dpy_));
        Colormap colormap = DefaultColormap(dpy_, DefaultScreen(dpy_));
        // Reset on each docking, since the tray before may have had a 32-bit visual and this one
        // may not.
        argb_ = false;
        if (auto id = tray_cardinals(display_, manager_, XInternAtom(dpy_, "_NET_SYSTEM_TRAY_VISUAL", False),
                                     AnyPropertyType, 1)) {
            XVisualInfo templ{};
            templ.visualid = static_cast<VisualID>((*id)[0]);
            int n = 0;
            XVisualInfo* info = XGetVisualInfo(dpy_, VisualIDMask, &templ, &n);
            if (info && n > 0 && info->c_class == TrueColor) {
                visual = info->visual;
                depth = info->depth;
                argb_ = depth == 32;
                if (visual != DefaultVisual(dpy_, DefaultScreen(dpy_)))
                    colormap = XCreateColormap(dpy_, root_, visual, AllocNone);
            }
            if (info) XFree(info);
        }
        visual_ = visual;
        XSetWindowAttributes a{};
        a.event_mask = ExposureMask | StructureNotifyMask | ButtonPressMask | ButtonReleaseMask;
        a.colormap = colormap;
        // Must be given explicitly: the default border is copied from the parent, which X refuses
        // when the depths differ.
        a.border_pixel = 0;
        a.background_pixel = 0;
        a.background_pixmap = ParentRelative;
        // ParentRelative lets the tray's background show through, but X allows it only when parent
        // and window have the same depth. A 32-bit window therefore gets pixel 0, which is fully
        // transparent.
        unsigned long mask = CWEventMask | CWColormap | CWBorderPixel | (argb_ ? CWBackPixel : CWBackPixmap);
        // A starting size only. The tray's real size arrives as a ConfigureNotify, which updates
        // both fields and repaints.
        width_ = height_ = 16;
        window_ = XCreateWindow(dpy_, root_, 0, 0, width_, height_, 0, depth, InputOutput, visual, mask, &a);
        XClassHint hint{const_cast<char*>(spec_.id.c_str()), const_cast<char*>(spec_.id.c_str())};
        XSetClassHint(dpy_, window_, &hint);
        XSizeHints size{};
        size.flags = PMinSize;
        size.min_width = size.min_height = 16;
        XSetWMNormalHints(dpy_, window_, &size);
        // The XEmbed version, then the flags; the mapped flag asks the tray to map the window,
        // which is why nothing here does. The values are long because Xlib expects that for format
        // 32.
        long info[2] = {0, kXembedMapped};
        Atom xembed_info = XInternAtom(dpy_, "_XEMBED_INFO", False);
        XChangeProperty(dpy_, window_, xembed_info, xembed_info, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(info), 2);
    }

    // Sets the minimum size as well as resizing, for trays that lay their icons out by the hint
    // and for those that follow the resize request.
    void request_width(int width) {
        XSizeHints size{};
        size.flags = PMinSize;
        size.min_width = width;
        size.min_height = 16;
        gdk_x11_display_error_trap_push(display_);
        XSetWMNormalHints(dpy_, window_, &size);
        XResizeWindow(dpy_, window_, static_cast<unsigned>(width), static_cast<unsigned>(height_));
        gdk_x11_display_error_trap_pop_ignored(display_);
    }

    void paint() {
        if (!window_ || width_ <= 0 || height_ <= 0) return;
        std::optional<GdkRGBA> fg;
        // Only a template image is recoloured: in the tray's own colour, else in the theme's. Both
        // are looked up anew for each paint, so a repaint is all that a change of colours needs.
        if (spec_.template_image) fg = tray_foreground();
        if (spec_.template_image && !fg) fg = theme_foreground();
        // Either branch yields a reference of our own, so the untinted image is given an extra one
        // to match the tinted copy.
        gobject_ptr<GdkPixbuf> shown(fg ? tinted(image_.get(), fg->red, fg->green, fg->blue)
                                        : GDK_PIXBUF(g_object_ref(image_.get())));
        // The icon stays square and centred: in a window of 30 by 24 it is 24 wide, starting at x
        // = (30 - 24) / 2 = 3 and y = 0.
        int side = std::max(1, std::min(width_, height_));
        gobject_ptr<GdkPixbuf> scaled(gdk_pixbuf_scale_simple(shown.get(), side, side, GDK_INTERP_BILINEAR));
        shown.reset();
        gdk_x11_display_error_trap_push(display_);
        // Brings back the tray's background below the icon; painting over the previous frame would
        // thicken the soft edges. A 32-bit window is wiped to transparent with the SOURCE operator
        // below instead, as OVER with a transparent colour would change nothing.
        if (!argb_) XClearWindow(dpy_, window_);
        cairo_surface_t* surface = cairo_xlib_surface_create(dpy_, window_, visual_, width_, height_);
        cairo_t* cr = cairo_create(surface);
        if (argb_) {
            cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
            cairo_set_source_rgba(cr, 0, 0, 0, 0);
            cairo_paint(cr);
            cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
        }
        if (scaled) {
            gdk_cairo_set_source_pixbuf(cr, scaled.get(), (width_ - side) / 2, (height_ - side) / 2);
            cairo_paint(cr);
            scaled.reset();
        }
        cairo_destroy(cr);
        cairo_surface_flush(surface);
        cairo_surface_destroy(surface);
        XFlush(dpy_);
        gdk_x11_display_error_trap_pop_ignored(display_);
    }

    StatusIconRect rect() const {
        int x = 0, y = 0;
        ::Window child = 0;
        gdk_x11_display_error_trap_push(display_);
        // The window sits inside the tray's, so its own position says nothing about the screen;
        // the server translates its corner to root coordinates. If there is no window or the call
        // fails, the answer is an empty rectangle at the origin.
        bool known = window_ && XTranslateCoordinates(dpy_, window_, root_, 0, 0, &x, &y, &child);
        gdk_x11_display_error_trap_pop_ignored(display_);
        if (!known) return {LogicalPosition{0, 0}, LogicalSize{0, 0}};
        // In GDK's units, as the rest of the shell places windows.
        double scale = std::max(1, gdk_window_get_scale_factor(gdk_get_default_root_window()));
        // X counts device pixels: at scale 2, an icon at x = 1900 and 24 wide is reported at 950
        // and 12 wide.
        return {LogicalPosition{x / scale, y / scale}, LogicalSize{width_ / scale, height_ / scale}};
    }

    void pressed(const XButtonEvent& b, bool down) {
        auto button = button_of(b.button);
        if (!button) return;
        StatusIconEvent e;
        e.button = *button;
        e.state = down ? ButtonState::Down : ButtonState::Up;
        e.rect = rect();
        deliver(e);
        // Double clicks and the menu go by presses alone. The second press of a double click is
        // thus delivered first as an ordinary press, then as DoubleClick, and its release follows
        // as a separate event.
        if (!down) return;
        // A second press of the same button soon after, as GTK counts double clicks.
        int interval = 400;
        g_object_get(gtk_settings_get_default(), "gtk-double-click-time", &interval, nullptr);
        bool twice = last_button_ == b.button && b.time - last_press_ <= static_cast<Time>(interval);
        // Forgotten after a pair, so that a third quick press starts anew. With an interval of
        // 400, presses at 1000, 1300 and 1500 give one double click, at 1300. No X button has the
        // number 0.
        last_button_ = twice ? 0 : b.button;
        last_press_ = b.time;
        if (twice) {
            e.kind = StatusIconEventKind::DoubleClick;
            deliver(e);
        }
        if (*button == MouseButton::Right) {
            // From the main loop, once this filter has returned.
            GdkEvent* trigger = gdk_event_new(GDK_BUTTON_PRESS);
            // Freeing the event also drops a reference to its window, so it is given one of its
            // own.
            trigger->button.window = GDK_WINDOW(g_object_ref(gdk_get_default_root_window()));
            trigger->button.time = static_cast<guint32>(b.time);
            trigger->button.x = trigger->button.x_root = b.x_root;
            trigger->button.y = trigger->button.y_root = b.y_root;
            trigger->button.button = b.button;
            if (GdkSeat* seat = gdk_display_get_default_seat(display_))
                gdk_event_set_device(trigger, gdk_seat_get_pointer(seat));
            // The menu owns the event from here on; a second press before the idle call runs frees
            // the first event and puts its own in place.
            g_object_set_data_full(G_OBJECT(menu_), "tevu-trigger", trigger,
                                   reinterpret_cast<GDestroyNotify>(gdk_event_free));
            // The source holds the menu and not this icon, so the call still has a valid object if
            // the icon goes before it runs.
            g_idle_add_full(G_PRIORITY_HIGH_IDLE, popup, g_object_ref(menu_), g_object_unref);
        }
    }

    static gboolean popup(gpointer data) {
        auto* trigger = static_cast<GdkEvent*>(g_object_get_data(G_OBJECT(data), "tevu-trigger"));
        // Two presses may queue two calls. The first clears the event, and the second finds none
        // and does nothing.
        if (trigger) {
            // The press left the pointer grabbed by the icon's window in the core
            // protocol; the server refuses the menu's XInput2 grab beside it while the
            // button is still down, and the menu would not open.
            XUngrabPointer(GDK_DISPLAY_XDISPLAY(gdk_display_get_default()), trigger->button.time);
            gtk_menu_popup_at_pointer(GTK_MENU(data), trigger);
        }
        // Frees the event, but only now that the menu has been opened with it.
        g_object_set_data(G_OBJECT(data), "tevu-trigger", nullptr);
        return G_SOURCE_REMOVE;
    }

    static GdkFilterReturn on_xevent(GdkXEvent* xevent, GdkEvent*, gpointer data) {
        auto* self = static_cast<TrayIcon*>(data);
        auto* ev = static_cast<XEvent*>(xevent);
        // The announcement of a new selection owner names the selection in its second value;
        // managers of other selections use the same message and are passed over.
        if (ev->type == ClientMessage && ev->xclient.window == self->root_ &&
            ev->xclient.message_type == self->manager_atom_ &&
            static_cast<Atom>(ev->xclient.data.l[1]) == self->selection_) {
            self->dock();
            return GDK_FILTER_CONTINUE;
        }
        if (self->manager_ != None && ev->xany.window == self->manager_) {
            if (ev->type == DestroyNotify) {
                // Until another tray comes: our window would otherwise stand alone on the screen.
                self->manager_ = None;
                gdk_x11_display_error_trap_push(self->display_);
                // The tray's window is gone and ours may have gone with it, hence the trap.
                // Clearing window_ afterwards makes paint() and rect() stop using it until the
                // next docking.
                if (self->window_) XDestroyWindow(self->dpy_, self->window_);
                gdk_x11_display_error_trap_pop_ignored(self->display_);
                self->window_ = 0;
            } else if (ev->type == PropertyNotify && ev->xproperty.atom == self->colors_) {
                self->paint();
            }
            return GDK_FILTER_CONTINUE;
        }
        if (!self->window_ || ev->xany.window != self->window_) return GDK_FILTER_CONTINUE;
        switch (ev->type) {
            case Expose:
                // An exposure can come as several events that count down to 0; as paint() redraws
                // the whole icon, only the last one matters.
                if (ev->xexpose.count == 0) self->paint();
                break;
            case ConfigureNotify:
                // Only a change of size counts, which also ends the exchange with the tray. Given
                // 16 by 24, the icon asks for a width of 24; the answer of 24 by 24 is painted and
                // asks for nothing. A tray that keeps its size causes no further request.
                if (ev->xconfigure.width != self->width_ || ev->xconfigure.height != self->height_) {
                    self->width_ = ev->xconfigure.width;
                    self->height_ = ev->xconfigure.height;
                    self->paint();
                    // A horizontal tray gives its height: the icon asks to be as wide.
                    if (self->height_ > self->width_) self->request_width(self->height_);
                }
                break;
            case MapNotify:
                self->paint();
                break;
            case ButtonPress:
                self->pressed(ev->xbutton, true);
                break;
            case ButtonRelease:
                self->pressed(ev->xbutton, false);
                break;
            default:
                break;
        }
        // The window is ours alone and unknown to GDK, so its events end here. Those of the root
        // and of the tray are passed on, as other code may watch them too.
        return GDK_FILTER_REMOVE;
    }

    GdkDisplay* display_ = nullptr;
    Display* dpy_ = nullptr;
    ::Window root_ = 0, manager_ = None, window_ = 0;
    Atom selection_ = None, manager_atom_ = None, opcode_ = None, colors_ = None;
    // The visual that the window was created with; cairo must draw with the same one.
    Visual* visual_ = nullptr;
    bool argb_ = false;
    int width_ = 0, height_ = 0;
    unsigned int last_button_ = 0;
    Time last_press_ = 0;
};

}  // namespace

std::shared_ptr<StatusIcon> make_tray_icon(Shell& shell, const StatusIconSpec& spec, GdkPixbuf* image) {
    return std::make_shared<TrayIcon>(shell, spec, image);
}

// ---- the shell's entry ----------------------------------------------------------

Status GtkShell::create_status_icon(StatusIconSpec spec) {
    return on_main<Unit>([this, spec = std::move(spec)]() -> Status {
        // One icon per shell. The check and the assignment both run on the main thread, so two
        // callers cannot both get past it.
        if (status_icon_) return fail("the status icon exists already");
        auto image = decode_icon(spec.png);
        // The image is decoded once, before either form of icon is tried, so a bad PNG fails with
        // its reason and leaves no icon behind.
        if (!image) return Error{image.error()};
        gobject_ptr<GdkPixbuf> owned(*image);
        // The call consumes a reference even when it returns nothing, so it is given an extra one
        // and the image remains for the tray icon below. It returns nothing when there is no
        // session bus or the export fails. A missing watcher is no such failure: the item then
        // shows its own XEmbed icon.
        if (auto item = make_notifier_item(*this, spec, GDK_PIXBUF(g_object_ref(owned.get())))) {
            status_icon_ = std::move(item);
            return ok();
        }
        status_icon_ = make_tray_icon(*this, spec, owned.release());
        return ok();
    });
}

}  // namespace tevu::shell::gtk
