/*
 * Swaps the palette for a toast after a filing and ends the undo offer by timer or by undo.
 * show_receipt raises the ToastGen counter and posts a timer carrying the new value;
 * receipt_expired acts only if the counter still has it, and undo_receipt raises it to disarm the
 * timer.
 */
#include "lib/receipts.hpp"

#include "config/config.hpp"
#include "lib/placement.hpp"
#include "lib/state.hpp"
#include "lib/windows.hpp"

namespace tevu::app {

void emit_while_palette(shell::Shell& app, std::string_view event) {
    if (app.has_window(kPalette)) (void)app.emit(event, nullptr);
}

// Both widths are logical, so half their difference is scaled before it is added to the physical
// x.
shell::PhysicalPosition toast_position(shell::PhysicalPosition palette, double scale) {
    double x = palette.x + (PALETTE_W - kToastWidth) * scale * 0.5;
    return {round_position(x), palette.y};
}

Status show_receipt(shell::Shell& app, const nlohmann::json& payload) {
    auto toast = app.window(kToast);
    if (!toast) return fail(std::string(kNoToastWindow));
    if (auto palette = app.window(kPalette)) {
        auto position = palette->outer_position();
        auto scale = palette->scale_factor();
        // If either query fails, the toast keeps its last position and is still shown.
        if (position && scale) (void)toast->set_position(toast_position(*position, *scale));
        (void)palette->hide();
    }
    if (auto overlay = app.window(kOverlay)) (void)overlay->hide();
    (void)app.emit("receipt", payload);
    (void)toast->show();  // never takes focus
    deactivate_app(app);
    // fetch_add returns the old value, hence the + 1. From 4 this receipt gets 5; another within
    // five seconds makes it 6, and the first timer then finds 6 and does nothing.
    uint64_t generation = app.state().get<ToastGen>().value.fetch_add(1, std::memory_order_seq_cst) + 1;
    // The timer holds a bare pointer, so the shell must outlive it.
    shell::Shell* handle = &app;
    (void)app.post_after(kReceiptShown, [handle, generation] { receipt_expired(*handle, generation); });
    return ok();
}

void receipt_expired(shell::Shell& app, uint64_t generation) {
    if (app.state().get<ToastGen>().value.load(std::memory_order_seq_cst) != generation) return;
    if (auto toast = app.window(kToast)) (void)toast->hide();
    emit_while_palette(app, "undo-expired");
}

void undo_receipt(shell::Shell& app) {
    // Raised first, so that no "undo-expired" from the pending timer follows the "undo".
    app.state().get<ToastGen>().value.fetch_add(1, std::memory_order_seq_cst);
    if (auto toast = app.window(kToast)) (void)toast->hide();
    emit_while_palette(app, "undo");
}

void register_receipt_commands(Router& router) {
    // `undoable` is checked by the router and has no further effect: the toast page
    // offers the chip by the payload's own `undo`.
    router.handle("show_receipt", [](Call& call) -> Result<json> {
        if (auto shown = show_receipt(call.app, call.args.any("payload")); !shown) return Error{shown.error()};
        return json(nullptr);
    });
    router.handle("undo_receipt", null_after(undo_receipt));
}

}  // namespace tevu::app
