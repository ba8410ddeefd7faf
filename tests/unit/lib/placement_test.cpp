/*
 * Tests where the palette, overlay and dropdown are placed, and the order in which the shell is
 * told to show and hide them. The first half checks pure geometry: rounding, the choice of a
 * monitor and positions in physical pixels, computed from tables of monitors and icons. The second
 * half runs summon, dismiss, toggle_dropdown and the page commands against a RecordingShell and
 * compares its log, so a changed order fails as well as a changed number. The positions expected
 * there follow from the same geometry, so a change of size, gap or margin shows up in both halves.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "lib/lifecycle.hpp"
#include "lib/placement.hpp"
#include "lib/router.hpp"
#include "lib/windows.hpp"
#include "shell/double/recording_shell.hpp"

using namespace tevu;
using namespace tevu::app;
using shell::LogicalPosition;
using shell::LogicalSize;
using shell::Monitor;
using shell::PhysicalPosition;
using shell::PhysicalSize;

namespace {

// The name is the same for every monitor, so comparisons between monitors built here are decided
// by their geometry and scale.
Monitor monitor(int32_t x, int32_t y, uint32_t w, uint32_t h, double scale) {
    return Monitor{"m", {x, y}, {w, h}, scale, {}, {}};  // no work area named
}

constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();

}  // namespace

TEST(Rounding, HalvesAwayFromZeroSaturatedNaNZero) {
    struct Case {
        double in;
        int32_t out;
    };
    // Halves move away from zero, so 2.5 gives 3 and -2.5 gives -3. 2147483646.5 rounds to exactly
    // kMax, while larger values and the infinities are held at the limits, because converting an
    // out-of-range double to int32_t is undefined in C++. NaN has no nearest integer and gives 0.
    const Case cases[] = {
        {2.5, 3},
        {-2.5, -3},
        {2.4999, 2},
        {-1600.5, -1601},
        {196.6, 197},
        {0.0, 0},
        {-0.4, 0},
        {2147483646.5, kMax},
        {2147483647.0, kMax},
        {1e10, kMax},
        {-2147483648.0, kMin},
        {-2147483648.6, kMin},
        {-1e10, kMin},
        {std::numeric_limits<double>::infinity(), kMax},
        {-std::numeric_limits<double>::infinity(), kMin},
        {std::nan(""), 0},
    };
    for (const auto& c : cases) EXPECT_EQ(round_position(c.in), c.out) << c.in;
}

TEST(Placement, PaletteOnTheMonitorUnderTheCursor) {
    struct Case {
        Monitor m;
        PhysicalPosition at;
    };
    // The palette is 640 logical pixels wide, centred across, with its top a fifth of the way
    // down. At scale 2 that is (2880 - 1280) / 2 = 800 and 1800 / 5 = 360. At scale 1.5 the width
    // is 960, so x is 1920 + (2560 - 960) / 2. The monitor's own origin is added before rounding:
    // -1921 + 320.5 = -1600.5 becomes -1601.
    const Case cases[] = {
        {monitor(0, 0, 2880, 1800, 2), {800, 360}},
        {monitor(-1921, 0, 1281, 983, 1), {-1601, 197}},  // -1600.5 and 196.6
        {monitor(0, 0, 1920, 1080, 1), {640, 216}},
        {monitor(1920, -200, 2560, 1440, 1.5), {1920 + 800, -200 + 288}},
        // Narrower than the palette: the palette reaches past the left edge.
        {monitor(0, 0, 600, 400, 1), {-20, 80}},
    };
    for (const auto& c : cases) EXPECT_EQ(palette_position(c.m), c.at) << c.m.position.x;
}

TEST(Placement, DropdownUnderTheIconClampedOnlyAtTheRightEdge) {
    Monitor retina = monitor(0, 0, 2880, 1800, 2);
    Monitor plain = monitor(0, 0, 1000, 800, 1);
    struct Case {
        const char* what;
        IconRect icon;
        const Monitor* m;
        PhysicalPosition at;
    };
    // The dropdown is 320 logical pixels wide, sits 6 below the icon and keeps 8 from the right
    // edge, all multiplied by the scale. For the first icon the centre is 2700 + 22 = 2722, so x
    // would be 2722 - 320 = 2402. Its right end, 3042, passes 2880 - 16 = 2864, so x becomes 2864
    // - 640 = 2224, and y is 48 + 12 = 60. Without a monitor there is no edge to clamp to and 2402
    // stays.
    const Case cases[] = {
        {"beyond the margin: clamped to 2864 - 640",
         {PhysicalPosition{2700, 0}, PhysicalSize{44, 48}},
         &retina,
         {2224, 60}},
        {"same icon given in logical pixels", {LogicalPosition{1350, 0}, LogicalSize{22, 24}}, &retina, {2224, 60}},
        {"mixed forms", {PhysicalPosition{2700, 0}, LogicalSize{22, 24}}, &retina, {2224, 60}},
        {"no monitor: scale 2, no clamp", {PhysicalPosition{2700, 0}, PhysicalSize{44, 48}}, nullptr, {2402, 60}},
        {"centred under the icon", {PhysicalPosition{400, 0}, PhysicalSize{20, 24}}, &plain, {250, 30}},
        // Ends exactly at the margin (992): the strict test leaves it there.
        {"ends at the margin", {PhysicalPosition{832, 0}, PhysicalSize{0, 10}}, &plain, {672, 16}},
        {"one past the margin", {PhysicalPosition{833, 0}, PhysicalSize{0, 10}}, &plain, {672, 16}},
        {"no left clamp", {PhysicalPosition{0, 0}, PhysicalSize{20, 22}}, &plain, {-150, 28}},
        {"half pixels round away from zero", {PhysicalPosition{-11, 0}, PhysicalSize{1, 1}}, &plain, {-171, 7}},
    };
    // The monitors here name no work area and the icons lie at the top, so the position is the
    // window's top left corner throughout.
    for (const auto& c : cases) {
        EXPECT_EQ(dropdown_position(c.icon, c.m).position, c.at) << c.what;
        EXPECT_EQ(dropdown_position(c.icon, c.m).gravity, shell::Gravity::NorthWest) << c.what;
    }
}

// Takes the monitor by value, so one plain monitor can serve as the base for many layouts. The
// work area is given in the same coordinates as the monitor's position, not relative to it.
Monitor with_work_area(Monitor m, int32_t x, int32_t y, uint32_t w, uint32_t h) {
    m.work_position = {x, y};
    m.work_size = {w, h};
    return m;
}

// Panels on each edge; the icon as the trays report it: an XEmbed icon's own box, or a
// click point reaching to the work area's edge.
TEST(Placement, DropdownBesideThePanelOnEveryEdge) {
    using shell::Gravity;
    const Monitor plain = monitor(0, 0, 1920, 1080, 1);
    const Monitor top = with_work_area(plain, 0, 24, 1920, 1056);
    const Monitor bottom = with_work_area(plain, 0, 0, 1920, 1050);
    const Monitor left = with_work_area(plain, 48, 0, 1872, 1080);
    const Monitor left_and_top = with_work_area(plain, 48, 24, 1872, 1056);
    const Monitor right = with_work_area(plain, 0, 0, 1872, 1080);
    const Monitor whole = with_work_area(plain, 0, 0, 1920, 1080);
    // At scale 2 the gap of 6 becomes 12, the margin 16 and the width 640, while the work areas
    // are already in physical pixels and are not scaled.
    const Monitor hidpi = monitor(0, 0, 3840, 2160, 2);
    const Monitor hidpi_bottom = with_work_area(hidpi, 0, 0, 3840, 2100);
    const Monitor hidpi_left = with_work_area(hidpi, 96, 0, 3744, 2160);
    const Monitor hidpi_right = with_work_area(hidpi, 0, 0, 3744, 2160);
    struct Case {
        const char* what;
        IconRect icon;
        const Monitor* m;
        PanelEdge edge;
        // With SouthWest the position names the window's bottom left corner, so the dropdown grows
        // upwards and its height is not needed. Cases that give no gravity rely on the type's
        // default, the downward NorthWest.
        DropdownPlace place;
    };
    // The panel's edge is the side where the work area stops short of the monitor. At the bottom,
    // y is the icon's top less the gap: 1050 - 6 = 1044. Beside a left panel x is 48 + 6 = 54, and
    // beside a right one 1872 - 6 - 320 = 1546. There the icon's half of the screen picks the
    // direction: an icon at 1040, 24 high, anchors the window's bottom at 1064. With no panel to
    // find, the upper or lower half decides between Top and Bottom, even at a side edge.
    const Case cases[] = {
        {"top: a click reaching to the work area",
         {PhysicalPosition{1700, 12}, PhysicalSize{0, 12}},
         &top,
         PanelEdge::Top,
         {{1540, 30}}},
        {"top: clamped at the right",
         {PhysicalPosition{1910, 3}, PhysicalSize{0, 21}},
         &top,
         PanelEdge::Top,
         {{1592, 30}}},
        {"bottom: an XEmbed icon, clamped at the right",
         {PhysicalPosition{1800, 1050}, PhysicalSize{24, 30}},
         &bottom,
         PanelEdge::Bottom,
         {{1592, 1044}, Gravity::SouthWest}},
        {"bottom: a click reaching up to the work area",
         {PhysicalPosition{1000, 1050}, PhysicalSize{0, 20}},
         &bottom,
         PanelEdge::Bottom,
         {{840, 1044}, Gravity::SouthWest}},
        {"bottom: no clamp at the left, as at the top",
         {PhysicalPosition{0, 1050}, PhysicalSize{24, 30}},
         &bottom,
         PanelEdge::Bottom,
         {{-148, 1044}, Gravity::SouthWest}},
        {"left: upper half, downwards from the icon's top",
         {PhysicalPosition{0, 100}, PhysicalSize{48, 24}},
         &left,
         PanelEdge::Left,
         {{54, 100}}},
        {"left: lower half, upwards from the icon's bottom",
         {PhysicalPosition{0, 1040}, PhysicalSize{48, 24}},
         &left,
         PanelEdge::Left,
         {{54, 1064}, Gravity::SouthWest}},
        {"left: kept below a top panel",
         {PhysicalPosition{0, 20}, PhysicalSize{48, 30}},
         &left_and_top,
         PanelEdge::Left,
         {{54, 24}}},
        {"right: an XEmbed icon low down",
         {PhysicalPosition{1872, 1000}, PhysicalSize{48, 24}},
         &right,
         PanelEdge::Right,
         {{1546, 1024}, Gravity::SouthWest}},
        {"right: a click reaching to the work area",
         {PhysicalPosition{1872, 50}, PhysicalSize{28, 0}},
         &right,
         PanelEdge::Right,
         {{1546, 50}}},
        {"right: the icon's bottom at the work area's end",
         {PhysicalPosition{1872, 1056}, PhysicalSize{48, 24}},
         &right,
         PanelEdge::Right,
         {{1546, 1080}, Gravity::SouthWest}},
        // No work area named (a panel that reserves nothing): the top or the bottom.
        {"no work area: near the top",
         {PhysicalPosition{1700, 10}, PhysicalSize{0, 0}},
         &plain,
         PanelEdge::Top,
         {{1540, 16}}},
        {"no work area: near the bottom",
         {PhysicalPosition{900, 1075}, PhysicalSize{0, 0}},
         &plain,
         PanelEdge::Bottom,
         {{740, 1069}, Gravity::SouthWest}},
        {"no work area: upper half, at the left edge",
         {PhysicalPosition{3, 500}, PhysicalSize{0, 0}},
         &plain,
         PanelEdge::Top,
         {{-157, 506}}},
        {"no work area: lower half, at the right edge",
         {PhysicalPosition{1915, 700}, PhysicalSize{0, 0}},
         &plain,
         PanelEdge::Bottom,
         {{1592, 694}, Gravity::SouthWest}},
        {"a work area as large as the monitor: the same",
         {PhysicalPosition{3, 500}, PhysicalSize{0, 0}},
         &whole,
         PanelEdge::Top,
         {{-157, 506}}},
        {"scale 2, bottom: an icon in logical pixels",
         {LogicalPosition{1800, 1050}, LogicalSize{24, 30}},
         &hidpi_bottom,
         PanelEdge::Bottom,
         {{3184, 2088}, Gravity::SouthWest}},
        {"scale 2, bottom: centred",
         {PhysicalPosition{2000, 2100}, PhysicalSize{0, 40}},
         &hidpi_bottom,
         PanelEdge::Bottom,
         {{1680, 2088}, Gravity::SouthWest}},
        {"scale 2, left", {PhysicalPosition{40, 300}, PhysicalSize{56, 0}}, &hidpi_left, PanelEdge::Left, {{108, 300}}},
        {"scale 2, right, low down",
         {PhysicalPosition{3744, 2000}, PhysicalSize{96, 48}},
         &hidpi_right,
         PanelEdge::Right,
         {{3092, 2048}, Gravity::SouthWest}},
        {"scale 2, top", {PhysicalPosition{3000, 0}, PhysicalSize{48, 48}}, &hidpi, PanelEdge::Top, {{2704, 60}}},
    };
    for (const auto& c : cases) {
        // The edge is checked apart from the position, so a failure tells a wrongly chosen side
        // from wrong arithmetic.
        EXPECT_EQ(panel_edge(c.icon, *c.m), c.edge) << c.what;
        auto got = dropdown_position(c.icon, c.m);
        EXPECT_EQ(got.position, c.place.position) << c.what;
        EXPECT_EQ(got.gravity, c.place.gravity) << c.what;
    }
}

// A monitor includes its left and top edges but not its right and bottom ones. So x = 1440 belongs
// to the second monitor alone, and neighbours never both claim a point. The far ends, x = 2880 and
// y = 900, lie on no monitor.
TEST(Placement, HalfOpenMonitorEdges) {
    std::vector<Monitor> side_by_side = {monitor(0, 0, 1440, 900, 1), monitor(1440, 0, 1440, 900, 1)};
    struct Case {
        double x, y;
        int which;  // index, -1 none
    };
    const Case cases[] = {
        {1440.0, 10, 1}, {1439.999, 10, 0}, {0, 0, 0},      {2879.9, 899.9, 1},
        {2880, 10, -1},  {10, 900, -1},     {-0.1, 10, -1},
    };
    for (const auto& c : cases) {
        const Monitor* m = monitor_containing(side_by_side, c.x, c.y);
        // The subtraction gives an index only because the returned pointer points into the vector
        // passed in, so that vector must outlive it.
        int got = m ? static_cast<int>(m - side_by_side.data()) : -1;
        EXPECT_EQ(got, c.which) << c.x << "," << c.y;
    }
}

// Two monitors of different scale, with the cursor on the left one, which spans x from -1921 up to
// -640. Results such as -1601,197 therefore show that the cursor's monitor was used and not the
// primary, retina.
class Summoning : public ::testing::Test {
protected:
    shell::RecordingShell app;
    Monitor retina = monitor(0, 0, 2880, 1800, 2);
    Monitor left = monitor(-1921, 0, 1281, 983, 1);

    void SetUp() override {
        manage_shell_state(app.state());
        for (auto l : {kPalette, kToast, kDropdown, kOverlay}) app.add_window(std::string(l));
        app.monitors = std::vector<Monitor>{left, retina};
        app.primary = std::optional<Monitor>(retina);
        app.cursor = shell::CursorPosition{-1000, 10};
    }
};

// Each step breaks one more source. A cursor on no monitor, an unreadable cursor and an unreadable
// list all lead to the primary. A missing primary and a failed query for it both give nullopt, so
// callers see no error, just the absence of a monitor.
TEST_F(Summoning, MonitorAtCursorFallsBackToThePrimary) {
    EXPECT_EQ(monitor_at_cursor(app), left);
    app.cursor = shell::CursorPosition{5000, 5000};  // on no monitor
    EXPECT_EQ(monitor_at_cursor(app), retina);
    app.cursor = Error{"no pointer"};
    EXPECT_EQ(monitor_at_cursor(app), retina);
    app.cursor = shell::CursorPosition{10, 10};
    app.monitors = Error{"no list"};
    EXPECT_EQ(monitor_at_cursor(app), retina);
    // The monitor list is still an error from the step before, so the primary alone decides from
    // here on.
    app.primary = std::optional<Monitor>{};
    EXPECT_EQ(monitor_at_cursor(app), std::nullopt);
    app.primary = Error{"query failed"};
    EXPECT_EQ(monitor_at_cursor(app), std::nullopt);
}

TEST_F(Summoning, SummonPlacesOverlayThenPaletteThenTellsThePages) {
    // The overlay covers the whole monitor and is shown before the palette. The pages hear
    // "summon" last, when the palette is already shown and focused.
    summon(app);
    EXPECT_EQ(app.log, (std::vector<std::string>{"overlay.position -1921,0", "overlay.size 1281,983", "overlay.show",
                                                 "palette.position -1601,197", "palette.show", "palette.focus",
                                                 "emit summon null"}));
}

TEST_F(Summoning, WithoutAnyMonitorNothingIsShown) {
    // The monitor list still holds two entries, but neither is picked by guess: without a cursor
    // and a primary, summon does nothing.
    app.cursor = Error{"no pointer"};
    app.primary = std::optional<Monitor>{};
    summon(app);
    EXPECT_TRUE(app.log.empty());
}

// A missing overlay costs only its own steps. With the palette gone too, the event is not sent
// either, as there is nothing to summon.
TEST_F(Summoning, MissingWindowsAreSkipped) {
    app.windows.erase(std::string(kOverlay));
    summon(app);
    EXPECT_EQ(app.log, (std::vector<std::string>{"palette.position -1601,197", "palette.show", "palette.focus",
                                                 "emit summon null"}));
    app.log.clear();
    app.windows.erase(std::string(kPalette));
    summon(app);
    EXPECT_TRUE(app.log.empty());  // no palette: no "summon"
}

// The event goes out while the palette is still up, and focus is handed back only after both
// windows are hidden. The event depends on the palette existing; handing focus back depends on no
// window at all.
TEST_F(Summoning, DismissTellsThePagesFirstThenHidesAndHandsFocusBack) {
    summon(app);
    app.log.clear();
    dismiss(app);
    EXPECT_EQ(app.log,
              (std::vector<std::string>{"emit dismissed null", "palette.hide", "overlay.hide", "hand_back_focus"}));
    app.log.clear();
    app.windows.erase(std::string(kPalette));
    dismiss(app);
    EXPECT_EQ(app.log, (std::vector<std::string>{"overlay.hide", "hand_back_focus"}));
    app.log.clear();
    app.windows.clear();
    dismiss(app);
    EXPECT_EQ(app.log, (std::vector<std::string>{"hand_back_focus"}));
}

// Off the main thread the request is queued, so the log stays without it until run_posted stands
// in for the main loop. Once the loop has ended, posting fails and the request is simply lost.
TEST_F(Summoning, HandBackFromAWorkerIsPostedToTheMainLoop) {
    app.main_thread = false;
    dismiss(app);
    EXPECT_EQ(app.entries("hand_back_focus").size(), 0u);
    app.run_posted();
    EXPECT_EQ(app.entries("hand_back_focus").size(), 1u);
    app.loop_ended = true;
    app.log.clear();
    deactivate_app(app);  // dropped without a report
    app.run_posted();
    EXPECT_TRUE(app.log.empty());
}

TEST_F(Summoning, PaletteVisibility) {
    EXPECT_FALSE(palette_visible(app));
    app.windows[std::string(kPalette)].visible = true;
    EXPECT_TRUE(palette_visible(app));
    // The window is still marked visible here, so it is the failed query that makes the answer
    // false.
    app.windows[std::string(kPalette)].visibility_fails = true;
    EXPECT_FALSE(palette_visible(app));
    app.windows.erase(std::string(kPalette));
    EXPECT_FALSE(palette_visible(app));
}

TEST_F(Summoning, ToggleDropdownOpensUnderTheIconAndClosesOnTheSecondClick) {
    app.cursor = shell::CursorPosition{2710, 10};
    IconRect icon{PhysicalPosition{2700, 0}, PhysicalSize{44, 48}};
    // Gravity is set before the position, since it decides which corner the position names. The
    // page gets its event before the window is shown.
    toggle_dropdown(app, icon);
    EXPECT_EQ(app.log, (std::vector<std::string>{"dropdown.gravity north-west", "dropdown.position 2224,60",
                                                 "emit dropdown-open null", "dropdown.show", "dropdown.focus"}));
    app.log.clear();
    toggle_dropdown(app, icon);
    EXPECT_EQ(app.log, (std::vector<std::string>{"dropdown.hide", "hand_back_focus"}));
    // A visibility that cannot be read counts as hidden: the dropdown opens.
    app.log.clear();
    app.windows[std::string(kDropdown)].visible = true;
    app.windows[std::string(kDropdown)].visibility_fails = true;
    toggle_dropdown(app, icon);
    // Opening sends one event and closing sends none, so a single emit proves that this click
    // opened the dropdown.
    EXPECT_EQ(app.entries("emit").size(), 1u);
    // No monitor at all: scale 2 and no clamp.
    app.log.clear();
    // Puts back a window that is hidden and readable, so that the next click opens it and not the
    // failing query.
    app.windows[std::string(kDropdown)] = {};
    app.cursor = Error{"none"};
    app.primary = std::optional<Monitor>{};
    app.monitors = std::vector<Monitor>{};
    toggle_dropdown(app, icon);
    EXPECT_EQ(app.entries("dropdown.position"), std::vector<std::string>{"dropdown.position 2402,60"});
    app.log.clear();
    app.windows.erase(std::string(kDropdown));
    // Without the window the click has no effect at all; not even focus is handed back.
    toggle_dropdown(app, icon);
    EXPECT_TRUE(app.log.empty());
}

// The right-hand monitor starts at x = 2880 and its work area ends at y = 1050. The icon at 3880
// gives x = 3880 - 160 = 3720 and y = 1050 - 6 = 1044. The cursor at 100,100 lies on retina, whose
// scale of 2 and right edge would give another place.
TEST_F(Summoning, TheDropdownOpensUpwardsFromABottomPanelOnTheIconsMonitor) {
    Monitor bottom = monitor(0, 0, 1920, 1080, 1);
    bottom.work_size = {1920, 1050};
    app.monitors = std::vector<Monitor>{retina, bottom};
    app.monitors->at(1).position = {2880, 0};
    app.monitors->at(1).work_position = {2880, 0};
    // Over a Wayland panel the pointer an X client sees is where it last left our
    // windows: the icon's own position tells the monitor.
    app.cursor = shell::CursorPosition{100, 100};
    toggle_dropdown(app, {PhysicalPosition{2880 + 1000, 1050}, PhysicalSize{0, 20}});
    EXPECT_EQ(app.log, (std::vector<std::string>{"dropdown.gravity south-west", "dropdown.position 3720,1044",
                                                 "emit dropdown-open null", "dropdown.show", "dropdown.focus"}));
    EXPECT_EQ(app.windows[std::string(kDropdown)].gravity, shell::Gravity::SouthWest);
    // An icon known in logical pixels only: the monitor under the cursor, as before.
    app.log.clear();
    // This click closes the dropdown opened above, so that the next one opens it afresh and sets
    // position and gravity again.
    toggle_dropdown(app, {PhysicalPosition{2880 + 1000, 1050}, PhysicalSize{0, 20}});
    app.log.clear();
    // A logical position cannot be matched to a monitor before a scale is known, so the cursor's
    // monitor supplies it: 1350 * 2 = 2700, the icon that lands at 2224,60.
    toggle_dropdown(app, {LogicalPosition{1350, 0}, LogicalSize{22, 24}});
    EXPECT_EQ(app.entries("dropdown.position"), std::vector<std::string>{"dropdown.position 2224,60"});
    EXPECT_EQ(app.windows[std::string(kDropdown)].gravity, shell::Gravity::NorthWest);
}

// The page asks for a quiet hide after every focus loss; an answer to a loss from
// before the latest opening must leave the reopened dropdown alone.
TEST_F(Summoning, AFocusLossHideFromBeforeTheLatestOpeningIsIgnored) {
    Router router;
    register_shell_commands(router);
    // Returns only what this one request logged. The router must accept the call even when the
    // hide is ignored, so an empty log means a deliberate refusal and not an unknown command.
    auto ask_quiet_hide = [&] {
        app.log.clear();
        shell::PageCall call{"dropdown", "hide_dropdown_quiet", nlohmann::json::object(), false,
                             [](Result<nlohmann::json>) {}};
        EXPECT_TRUE(router.dispatch(app, std::move(call)));
        return app.log;
    };
    using Log = std::vector<std::string>;
    IconRect icon{PhysicalPosition{2700, 0}, PhysicalSize{44, 48}};
    toggle_dropdown(app, icon);
    // Opening starts with no loss on record, so a request that comes at once is ignored.
    EXPECT_EQ(ask_quiet_hide(), Log{}) << "no focus loss since it opened";
    note_dropdown_focus(app, {std::string(kPalette), shell::WindowEventKind::Unfocused});
    note_dropdown_focus(app, {std::string(kDropdown), shell::WindowEventKind::Focused});
    EXPECT_EQ(ask_quiet_hide(), Log{}) << "another window's loss, or a gain, does not count";
    note_dropdown_focus(app, {std::string(kDropdown), shell::WindowEventKind::Unfocused});
    EXPECT_EQ(ask_quiet_hide(), Log{"dropdown.hide"});
    // Opened, closed by a click on the icon, opened again before the page's request arrives.
    toggle_dropdown(app, icon);
    // The dropdown was hidden by the quiet hide, so the click before this one opens it and this
    // one closes it.
    toggle_dropdown(app, icon);
    note_dropdown_focus(app, {std::string(kDropdown), shell::WindowEventKind::Unfocused});
    // The loss was noted before this opening, which makes it out of date. Without that reset, the
    // late request would hide a dropdown the user has just opened.
    toggle_dropdown(app, icon);
    EXPECT_EQ(ask_quiet_hide(), Log{});
    EXPECT_TRUE(*app.window(kDropdown)->is_visible());
}

TEST_F(Summoning, DropdownCommands) {
    struct Case {
        const char* command;
        std::vector<std::string> log;
    };
    // The quiet hide differs from hide_dropdown in not handing focus back, and it goes through
    // here because no toggle has opened the dropdown in this test. capture_now also skips the
    // hand-back, since the palette takes the focus next.
    const Case cases[] = {
        {"hide_dropdown", {"dropdown.hide", "hand_back_focus"}},
        {"hide_dropdown_quiet", {"dropdown.hide"}},
        {"capture_now",
         {"dropdown.hide", "overlay.position -1921,0", "overlay.size 1281,983", "overlay.show",
          "palette.position -1601,197", "palette.show", "palette.focus", "emit summon null"}},
        {"summon_palette",
         {"overlay.position -1921,0", "overlay.size 1281,983", "overlay.show", "palette.position -1601,197",
          "palette.show", "palette.focus", "emit summon null"}},
        {"dismiss_palette", {"emit dismissed null", "palette.hide", "overlay.hide", "hand_back_focus"}},
    };
    Router router;
    register_shell_commands(router);
    for (const auto& c : cases) {
        app.log.clear();
        // Empty until the reply runs, which tells a command that never answered from one that
        // answered with an error. The check follows dispatch directly, so these commands must
        // reply before it returns.
        std::optional<Result<nlohmann::json>> answer;
        shell::PageCall call{"dropdown", c.command, nlohmann::json::object(), false,
                             [&](Result<nlohmann::json> r) { answer = std::move(r); }};
        ASSERT_TRUE(router.dispatch(app, std::move(call))) << c.command;
        ASSERT_TRUE(answer && answer->ok()) << c.command;
        EXPECT_EQ(**answer, nlohmann::json(nullptr)) << c.command;
        EXPECT_EQ(app.log, c.log) << c.command;
    }
}
