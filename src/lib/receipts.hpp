#pragma once
// Receipts and undo: after a filing the toast takes the palette's place for 5 seconds
// with an Undo chip. ToastGen ties each receipt timer to its receipt: a timer acts
// only while no later receipt and no undo has raised the counter.
#include <chrono>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/router.hpp"
#include "shell/shell.hpp"

namespace tevu::app {

inline constexpr std::chrono::seconds kReceiptShown{5};
inline constexpr double kToastWidth = 430;
inline constexpr std::string_view kNoToastWindow = "no toast window";

// Sends a payload-less event to every page, only while the palette window exists:
// its page is the one that acts on "undo", "undo-expired" and "signed-out".
void emit_while_palette(shell::Shell& app, std::string_view event);

// Where the toast goes for a palette at that physical position: centred in the
// palette's width, top edges level.
shell::PhysicalPosition toast_position(shell::PhysicalPosition palette, double scale);

// Moves the toast into the palette's place, hides the palette and the overlay,
// announces the receipt, shows the toast without focus, hands the keyboard back and
// starts the receipt's timer on the main loop. Fails only without a toast window,
// changing nothing.
Status show_receipt(shell::Shell& app, const nlohmann::json& payload);

// The timer's end: hides the toast and tells the palette the undo offer is gone,
// unless a later receipt or an undo came meanwhile.
void receipt_expired(shell::Shell& app, uint64_t generation);

// Cancels the pending timer, hides the toast and asks the palette to take the filing back.
void undo_receipt(shell::Shell& app);

// show_receipt and undo_receipt.
void register_receipt_commands(Router& router);

}  // namespace tevu::app
