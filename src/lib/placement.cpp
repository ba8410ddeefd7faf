/*
 * Works out where the palette, its overlay and the dropdown belong, and shows or hides them. The
 * geometry functions are pure: they turn monitor and icon rectangles into physical pixels, scaling
 * logical constants by the monitor's factor, and round only at the end. The functions that take
 * the shell pick a monitor, feed it to the geometry and apply the result to the windows. The one
 * state they share is DropdownFocus: toggle_dropdown clears its flag, note_dropdown_focus sets it,
 * and hide_dropdown_after_focus_loss acts on it.
 */
#include "lib/placement.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "config/config.hpp"
#include "lib/state.hpp"
#include "lib/windows.hpp"

namespace tevu::app {

using shell::Monitor;
using shell::PhysicalPosition;

// The limits are tested before the cast because converting a double outside the int32_t range is
// undefined: 3e9 gives 2147483647, and -2.5 gives -3.
int32_t round_position(double v) {
    // NaN fails both limit comparisons below and would otherwise reach the cast.
    if (std::isnan(v)) return 0;
    double r = std::round(v);  // halves away from zero
    if (r <= static_cast<double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
    if (r >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(r);
}

// With two 1920-wide monitors side by side from x = 0, x = 1920 belongs to the second one alone.
// The result points into the caller's monitors and is valid only as long as they are; null means
// no monitor holds the point.
const Monitor* monitor_containing(std::span<const Monitor> monitors, double x, double y) {
    for (const auto& m : monitors) {
        double left = m.position.x, top = m.position.y;
        if (x >= left && x < left + static_cast<double>(m.size.width) && y >= top &&
            y < top + static_cast<double>(m.size.height))
            return &m;
    }
    return nullptr;
}

// The monitor's rectangle is physical but PALETTE_W is logical, hence the scale on the width only.
// The top offset is a share of the height and needs none: 1440 pixels put the palette 288 below
// the monitor's top.
PhysicalPosition palette_position(const Monitor& m) {
    double s = m.scale_factor;
    double x = m.position.x + (static_cast<double>(m.size.width) - PALETTE_W * s) * 0.5;
    double y = m.position.y + kPaletteTop * static_cast<double>(m.size.height);
    return {round_position(x), round_position(y)};
}

namespace {

struct Box {
    double x, y, w, h;
};

// Position and size are converted separately because the tray may report one as physical and the
// other as logical. At scale 2 a logical size of 24 by 24 becomes 48 by 48, while a physical
// position stays as it is.
Box physical(const IconRect& icon, double s) {
    Box b{};
    if (auto* p = std::get_if<shell::PhysicalPosition>(&icon.position)) {
        b.x = p->x, b.y = p->y;
    } else {
        auto& l = std::get<shell::LogicalPosition>(icon.position);
        b.x = l.x * s, b.y = l.y * s;
    }
    if (auto* p = std::get_if<shell::PhysicalSize>(&icon.size)) {
        b.w = p->width, b.h = p->height;
    } else {
        auto& l = std::get<shell::LogicalSize>(icon.size);
        b.w = l.width * s, b.h = l.height * s;
    }
    return b;
}

Box monitor_box(const Monitor& m) {
    return {static_cast<double>(m.position.x), static_cast<double>(m.position.y), static_cast<double>(m.size.width),
            static_cast<double>(m.size.height)};
}

// A work area with no width or no height means the desktop named none.
bool has_work_area(const Monitor& m) { return m.work_size.width > 0 && m.work_size.height > 0; }

Box work_box(const Monitor& m) {
    if (!has_work_area(m)) return monitor_box(m);
    return {static_cast<double>(m.work_position.x), static_cast<double>(m.work_position.y),
            static_cast<double>(m.work_size.width), static_cast<double>(m.work_size.height)};
}

// The icon's centre decides, not its edges. With a work area starting at y = 32, an icon at y = 4
// and 24 high has its centre at 16 and gives Top. Top and bottom are tested first, so an icon in a
// corner outside the work area both ways counts as being on a horizontal panel.
PanelEdge edge_of(const Box& icon, const Monitor& m) {
    double cx = icon.x + icon.w * 0.5, cy = icon.y + icon.h * 0.5;
    if (has_work_area(m)) {
        Box work = work_box(m);
        if (cy < work.y) return PanelEdge::Top;
        if (cy >= work.y + work.h) return PanelEdge::Bottom;
        if (cx < work.x) return PanelEdge::Left;
        if (cx >= work.x + work.w) return PanelEdge::Right;
    }
    // A panel that reserves no room (one that hides, a bar the desktop does not
    // report): along the top or the bottom, as nearly every one is.
    Box mon = monitor_box(m);
    return cy < mon.y + mon.h * 0.5 ? PanelEdge::Top : PanelEdge::Bottom;
}

}  // namespace

PanelEdge panel_edge(const IconRect& icon, const Monitor& monitor) {
    return edge_of(physical(icon, monitor.scale_factor), monitor);
}

// Without a monitor the fallback scale and a top panel are assumed, and the right-edge clamp is
// skipped.
DropdownPlace dropdown_position(const IconRect& icon, const Monitor* monitor) {
    double s = monitor ? monitor->scale_factor : kFallbackScale;
    Box r = physical(icon, s);
    double width = kDropdownWidth * s, gap = kDropdownGap * s;
    PanelEdge edge = monitor ? edge_of(r, *monitor) : PanelEdge::Top;
    if (edge == PanelEdge::Top || edge == PanelEdge::Bottom) {
        double x = r.x + r.w * 0.5 - 0.5 * width;
        if (monitor) {
            // At scale 1 on a 1920-wide monitor at x = 0, a 24-wide icon at x = 1800 centres the
            // dropdown at 1652. Its right side would be 1972, past the limit of 1912, so x becomes
            // 1592.
            double right = monitor->position.x + static_cast<double>(monitor->size.width) - kDropdownRightMargin * s;
            if (x + width > right) x = right - width;
        }
        if (edge == PanelEdge::Top) return {{round_position(x), round_position(r.y + r.h + gap)}};
        // The y given here is the dropdown's bottom edge, which is why its height is not needed;
        // SouthWest gravity has to go with it.
        return {{round_position(x), round_position(r.y - gap)}, shell::Gravity::SouthWest};
    }
    // The monitor is known to be non-null here: a null one gives Top, which has returned above.
    Box work = work_box(*monitor);
    double x = edge == PanelEdge::Left ? r.x + r.w + gap : r.x - gap - width;
    // From the icon's top edge downwards in the upper half, from its bottom edge
    // upwards in the lower half.
    if (r.y + r.h * 0.5 < work.y + work.h * 0.5) return {{round_position(x), round_position(std::max(r.y, work.y))}};
    // The lower limit holds for an icon that reaches past the work area: one ending at 1094 with
    // the work area ending at 1080 gives a bottom edge of 1080.
    return {{round_position(x), round_position(std::min(r.y + r.h, work.y + work.h))}, shell::Gravity::SouthWest};
}

// The primary monitor stands in when the cursor cannot be read, the monitor list fails or no
// monitor holds the cursor.
std::optional<Monitor> monitor_at_cursor(shell::Shell& app) {
    if (auto cursor = app.cursor_position()) {
        auto monitors = app.available_monitors();
        std::vector<Monitor> list = monitors ? std::move(*monitors) : std::vector<Monitor>{};
        // Copied out, since m points into list, which ends with this block.
        if (const Monitor* m = monitor_containing(list, cursor->x, cursor->y)) return *m;
    }
    auto primary = app.primary_monitor();
    if (!primary) return std::nullopt;
    return *primary;
}

// Without a monitor nothing is shown. The overlay takes the whole monitor rectangle, not the work
// area, and a missing overlay does not hold up the palette.
void summon(shell::Shell& app) {
    auto monitor = monitor_at_cursor(app);
    if (!monitor) return;
    if (auto overlay = app.window(kOverlay)) {
        (void)overlay->set_position(monitor->position);
        (void)overlay->set_size(monitor->size);
        (void)overlay->show();
    }
    // The event goes out after the palette has been shown and focused, and only if that window
    // exists.
    if (auto palette = app.window(kPalette)) {
        (void)palette->set_position(palette_position(*monitor));
        (void)palette->show();
        (void)palette->set_focus();
        (void)app.emit("summon", nullptr);
    }
}

void dismiss(shell::Shell& app) {
    if (auto palette = app.window(kPalette)) {
        // The page tears down its capture state while it is still shown.
        (void)app.emit("dismissed", nullptr);
        (void)palette->hide();
    }
    if (auto overlay = app.window(kOverlay)) (void)overlay->hide();
    // Deactivation comes after both windows have been told to hide.
    deactivate_app(app);
}

// A missing window or a failed query counts as not visible.
bool palette_visible(shell::Shell& app) {
    auto palette = app.window(kPalette);
    if (!palette) return false;
    auto visible = palette->is_visible();
    return visible && *visible;
}

void toggle_dropdown(shell::Shell& app, const IconRect& icon) {
    auto dropdown = app.window(kDropdown);
    if (!dropdown) return;
    if (auto visible = dropdown->is_visible(); visible && *visible) {
        (void)dropdown->hide();
        deactivate_app(app);
        return;
    }
    // The monitor that holds the icon where the tray says so in physical pixels: over
    // a Wayland panel the pointer an X client sees stays where it last left one of ours.
    std::optional<Monitor> monitor;
    // A logical position cannot be compared with the monitors' physical rectangles, so that case
    // goes to the cursor's monitor below.
    if (auto* at = std::get_if<shell::PhysicalPosition>(&icon.position))
        if (auto monitors = app.available_monitors())
            if (const Monitor* m = monitor_containing(*monitors, at->x, at->y)) monitor = *m;
    if (!monitor) monitor = monitor_at_cursor(app);
    // The position names the corner that the gravity selects, so both must be applied from the
    // same place value.
    DropdownPlace place = dropdown_position(icon, monitor ? &*monitor : nullptr);
    (void)dropdown->set_gravity(place.gravity);
    (void)dropdown->set_position(place.position);
    // Cleared before the window is shown: a loss left from an earlier opening must not hide this
    // one, and clearing it later could wipe out a real loss just after showing.
    app.state().get<DropdownFocus>().lost.store(false, std::memory_order_seq_cst);
    (void)app.emit("dropdown-open", nullptr);
    (void)dropdown->show();
    (void)dropdown->set_focus();
}

void hide_dropdown(shell::Shell& app) {
    if (auto dropdown = app.window(kDropdown)) (void)dropdown->hide();
    deactivate_app(app);
}

void hide_dropdown_quiet(shell::Shell& app) {
    // Focus has often gone to another of our windows (the palette after Capture);
    // deactivating would take it away from there.
    if (auto dropdown = app.window(kDropdown)) (void)dropdown->hide();
}

void hide_dropdown_after_focus_loss(shell::Shell& app) {
    // The flag is only read here; it stays set until the next opening clears it.
    if (app.state().get<DropdownFocus>().lost.load(std::memory_order_seq_cst)) hide_dropdown_quiet(app);
}

void note_dropdown_focus(shell::Shell& app, const shell::WindowEvent& event) {
    if (event.label == kDropdown && event.kind == shell::WindowEventKind::Unfocused)
        app.state().get<DropdownFocus>().lost.store(true, std::memory_order_seq_cst);
}

void capture_now(shell::Shell& app) {
    // Hidden without deactivating, because summon gives the focus to the palette next.
    if (auto dropdown = app.window(kDropdown)) (void)dropdown->hide();
    summon(app);
}

}  // namespace tevu::app
