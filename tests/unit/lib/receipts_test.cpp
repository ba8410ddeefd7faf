/*
 * Exercises the receipt toast against a recording shell, which logs window calls, events and focus
 * hand-backs as strings and keeps timers for the test to fire by hand. A show puts the toast where
 * the palette stood, hides palette and overlay, emits the payload and arms a timer; an undo hides
 * the toast and emits its own event. Both raise the shared ToastGen counter, and a timer does
 * something only while no later show or undo has raised it again. The tests therefore check log
 * order, counter and timers together, first by direct calls, then through the Router.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "lib/receipts.hpp"
#include "lib/router.hpp"
#include "lib/state.hpp"
#include "tests/unit/lib/support.hpp"

using namespace tevu;
using namespace tevu::app;
using nlohmann::json;
using std::chrono::milliseconds;

namespace {

class Receipts : public ::testing::Test {
protected:
    shell::RecordingShell app;

    void SetUp() override {
        test::prepare(app, {"palette", "toast", "dropdown", "overlay"});
        // Both start visible, so a show that fails can be seen to have left them alone.
        app.windows["palette"].visible = true;
        app.windows["overlay"].visible = true;
        // With scale 1.5 this puts the toast at 100 + 157.5 = 257.5, rounded to 258, and leaves y
        // at 200.
        app.windows["palette"].position = {100, 200};
        app.windows["palette"].scale = 1.5;
    }
    uint64_t gen() { return app.state().get<ToastGen>().value.load(); }
    // Compares whole log lines, so the payload belongs in the entry: "emit undo null", not "emit
    // undo".
    size_t count(const std::string& entry) {
        return static_cast<size_t>(std::count(app.log.begin(), app.log.end(), entry));
    }
};

}  // namespace

TEST(ToastPlacement, TakesThePalettesPlaceCentredInItsWidth) {
    constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
    struct Case {
        shell::PhysicalPosition palette;
        double scale;
        shell::PhysicalPosition toast;
    };
    // The offset is 105 times the scale and goes on x alone: 300 + 105 = 405, 300 + 210 = 510. y
    // is carried over unscaled. kMax - 10 + 210 leaves the int32_t range, so x stops at kMax
    // instead of wrapping.
    const Case cases[] = {
        {{300, 40}, 1, {405, 40}},        {{300, 40}, 2, {510, 40}},
        {{100, 7}, 1.5, {258, 7}},                                         // 257.5 rounds away from zero
        {{-1000, -20}, 1.5, {-843, -20}},                                  // -842.5 likewise
        {{-1921, 0}, 1, {-1816, 0}},      {{kMax - 10, 0}, 2, {kMax, 0}},  // saturated
        {{5, 9}, std::nan(""), {0, 9}},                                    // not a number gives 0
    };
    for (const auto& c : cases)
        EXPECT_EQ(toast_position(c.palette, c.scale), c.toast) << c.palette.x << " at scale " << c.scale;
}

TEST_F(Receipts, ShowReplacesThePaletteAndHandsBackTheKeyboard) {
    json payload = {{"title", "Filed"}, {"meta", "Home"}, {"undo", true}};
    // Off the main thread the focus hand-back is queued until run_posted; on it, as in the test
    // without a palette, it is logged directly after the show.
    app.main_thread = false;  // a task of the async runtime
    ASSERT_TRUE(show_receipt(app, payload));
    EXPECT_EQ(app.log, (std::vector<std::string>{"toast.position 258,200", "palette.hide", "overlay.hide",
                                                 "emit receipt " + payload.dump(), "toast.show"}));
    // The hand-back is posted to the main loop, after the show.
    app.run_posted();
    EXPECT_EQ(app.log.back(), "hand_back_focus");
    EXPECT_TRUE(app.entries("toast.focus").empty());
    EXPECT_EQ(gen(), 1u);
    ASSERT_EQ(app.timers.size(), 1u);
    EXPECT_EQ(app.timers[0].delay, std::chrono::seconds(5));
}

TEST_F(Receipts, WithoutToastWindowNothingHappens) {
    app.windows.erase("toast");
    // The toast window is looked for before any side effect, so the failure leaves windows,
    // counter and timers as they were.
    auto r = show_receipt(app, json::object());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "no toast window");
    EXPECT_TRUE(app.log.empty());
    EXPECT_TRUE(app.windows["palette"].visible);
    EXPECT_TRUE(app.windows["overlay"].visible);
    EXPECT_EQ(gen(), 0u);
    EXPECT_TRUE(app.timers.empty());
}

TEST_F(Receipts, WithoutPaletteTheToastStaysWhereItWas) {
    app.windows.erase("palette");
    ASSERT_TRUE(show_receipt(app, nullptr));
    EXPECT_EQ(app.log,
              (std::vector<std::string>{"overlay.hide", "emit receipt null", "toast.show", "hand_back_focus"}));
}

TEST_F(Receipts, UnreadablePalettePositionStillHidesThePalette) {
    // Only the position query fails here; the other calls are still recorded. The fixture prepared
    // app, not this shell, so it needs its own prepare.
    struct NoPosition : shell::RecordingShell {
        Result<shell::PhysicalPosition> outer_position(std::string_view) override { return Error{"no position"}; }
    } blind;
    test::prepare(blind, {"palette", "toast", "overlay"});
    ASSERT_TRUE(show_receipt(blind, json::object()));
    EXPECT_TRUE(blind.entries("toast.position").empty());
    EXPECT_EQ(blind.entries("palette.hide").size(), 1u);
    EXPECT_EQ(blind.entries("toast.show").size(), 1u);
}

TEST_F(Receipts, OnlyTheLatestReceiptsTimerActs) {
    ASSERT_TRUE(show_receipt(app, {{"title", "first"}}));
    ASSERT_TRUE(show_receipt(app, {{"title", "second"}}));
    ASSERT_EQ(app.timers.size(), 2u);
    app.log.clear();
    // This timer belongs to generation 1 and the counter stands at 2, so it must leave the second
    // receipt on screen.
    app.timers[0].task();  // the first receipt's 5 seconds end while the second shows
    EXPECT_TRUE(app.log.empty());
    EXPECT_TRUE(app.windows["toast"].visible);
    app.timers[1].task();
    EXPECT_EQ(app.log, (std::vector<std::string>{"toast.hide", "emit undo-expired null"}));
    EXPECT_EQ(gen(), 2u);
}

TEST_F(Receipts, UndoCancelsTheExpiry) {
    ASSERT_TRUE(show_receipt(app, {{"undo", true}}));
    app.log.clear();
    // Raising the counter from 1 to 2 is what disarms the timer: it stays in the list and can
    // still fire, but finds its generation outdated.
    undo_receipt(app);
    EXPECT_EQ(app.log, (std::vector<std::string>{"toast.hide", "emit undo null"}));
    EXPECT_EQ(gen(), 2u);
    app.timers.at(0).task();
    EXPECT_EQ(count("emit undo-expired null"), 0u);
    EXPECT_EQ(app.log.size(), 2u);
}

TEST_F(Receipts, UndoWithoutReceiptStillRaisesAndTells) {
    // Each undo counts and emits even with nothing to undo, so two calls give generation 2 and two
    // events.
    undo_receipt(app);
    undo_receipt(app);
    EXPECT_EQ(gen(), 2u);
    EXPECT_EQ(count("emit undo null"), 2u);
    EXPECT_FALSE(app.windows["toast"].visible);
}

TEST_F(Receipts, WithoutPaletteNeitherUndoNorExpiryIsSent) {
    ASSERT_TRUE(show_receipt(app, json::object()));
    // The palette disappears after the show, so the timer is already armed. The toast must still
    // be hidden, only the event is dropped.
    app.windows.erase("palette");
    app.log.clear();
    app.timers.at(0).task();
    EXPECT_EQ(app.log, (std::vector<std::string>{"toast.hide"}));
    undo_receipt(app);
    EXPECT_EQ(app.log, (std::vector<std::string>{"toast.hide", "toast.hide"}));
}

TEST_F(Receipts, ThroughTheRouterArgumentsAreCheckedBeforeAnything) {
    Router router;
    register_receipt_commands(router);
    struct Case {
        json args;
        bool accepted;
    };
    const Case cases[] = {
        {{{"payload", {{"title", "x"}}}}, false},                       // no undoable
        {{{"payload", {{"title", "x"}}}, {"undoable", "yes"}}, false},  // a string
        {{{"payload", {{"title", "x"}}}, {"undoable", 1}}, false},      // a number
        {{{"undoable", true}}, false},                                  // no payload
    };
    for (const auto& c : cases) {
        // A new Answer for each case, because its promise can be set and its future read only
        // once.
        test::Answer answer;
        // True means the command was taken on, not that it succeeded; rejected arguments come back
        // through the reply.
        ASSERT_TRUE(router.dispatch(app, test::page_call("show_receipt", c.args, answer.reply())));
        auto r = answer.get();
        ASSERT_FALSE(r) << c.args.dump();
        EXPECT_NE(r.error().find("invalid args"), std::string::npos) << r.error();
    }
    EXPECT_TRUE(app.log.empty());
    EXPECT_EQ(gen(), 0u);
    EXPECT_TRUE(app.timers.empty());

    // A null payload is a payload; undoable false changes nothing.
    test::Answer shown;
    ASSERT_TRUE(router.dispatch(
        app, test::page_call("show_receipt", {{"payload", nullptr}, {"undoable", false}}, shown.reply())));
    auto r = shown.get();
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->is_null());
    EXPECT_EQ(app.entries("emit receipt").front(), "emit receipt null");
    EXPECT_EQ(gen(), 1u);
    // The 5 seconds are the main loop's timer: no thread of the runtime waits them out.
    ASSERT_EQ(app.timers.size(), 1u);
    EXPECT_EQ(app.timers[0].delay, std::chrono::seconds(5));

    app.windows.erase("toast");
    test::Answer missing;
    ASSERT_TRUE(
        router.dispatch(app, test::page_call("show_receipt", {{"payload", 1}, {"undoable", true}}, missing.reply())));
    auto m = missing.get();
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error(), "no toast window");

    test::Answer undone;
    ASSERT_TRUE(router.dispatch(app, test::page_call("undo_receipt", "ignored", undone.reply())));
    auto u = undone.get();
    ASSERT_TRUE(u);
    EXPECT_TRUE(u->is_null());
    // The show that failed for want of a toast did not count: 1 from the accepted show, 2 after
    // this undo.
    EXPECT_EQ(gen(), 2u);
}
