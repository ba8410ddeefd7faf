/*
 * Tests the tray icon from its image to its actions. The PNG is checked as bytes, then decoded to
 * pixels, then outlined for panels that draw it unchanged. build_tray hands image, menu and two
 * handlers to the shell: icon events toggle the dropdown, menu ids choose an action. The fixture
 * uses a recording shell with one monitor of scale 2, so expected positions are in physical pixels
 * and logical distances count double.
 */
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "config/config.hpp"
#include "lib/lifecycle.hpp"
#include "lib/tray.hpp"
#include "shell/gtk/status_icon.hpp"
#include "tests/unit/lib/support.hpp"

using namespace tevu;
using namespace tevu::app;
using shell::ButtonState;
using shell::MouseButton;
using shell::StatusIconEvent;
using shell::StatusIconEventKind;
using Log = std::vector<std::string>;

namespace {

// PNG stores its numbers with the highest byte first: 00 00 00 2c gives 44. The casts come before
// the shifts because a byte of 0x80 or more, promoted to int, would not fit after a shift by 24.
// The caller must leave four bytes from at onwards.
uint32_t be32(std::span<const uint8_t> b, size_t at) {
    return (uint32_t(b[at]) << 24) | (uint32_t(b[at + 1]) << 16) | (uint32_t(b[at + 2]) << 8) | b[at + 3];
}

StatusIconEvent event(StatusIconEventKind kind, MouseButton button, ButtonState state) {
    StatusIconEvent e;
    e.kind = kind;
    e.button = button;
    e.state = state;
    // Sits near the right edge of the 2880-pixel monitor, with its centre at 2722, so that the
    // dropdown has to be pushed back to the left.
    e.rect = {shell::PhysicalPosition{2700, 0}, shell::PhysicalSize{44, 48}};
    return e;
}

class Tray : public ::testing::Test {
protected:
    shell::RecordingShell app;
    void SetUp() override {
        test::prepare(app, {"palette", "toast", "dropdown", "overlay"});
        // Replaces the scale 1 monitor from prepare; the cursor is placed on the icon.
        app.monitors = std::vector<shell::Monitor>{{"m", {0, 0}, {2880, 1800}, 2, {}, {}}};
        app.cursor = shell::CursorPosition{2710, 10};
    }
};

}  // namespace

TEST(TrayIcon, IsA185BytePngOf44By44Rgba) {
    auto png = tray_icon_png();
    ASSERT_EQ(png.size(), 185u);
    const uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    EXPECT_TRUE(std::equal(std::begin(signature), std::end(signature), png.begin()));
    // IHDR: 44 x 44, 8 bits, colour type 6 (RGBA), not interlaced; then one IDAT and IEND.
    EXPECT_EQ(std::string(png.begin() + 12, png.begin() + 16), "IHDR");
    EXPECT_EQ(be32(png, 16), 44u);
    EXPECT_EQ(be32(png, 20), 44u);
    EXPECT_EQ(png[24], 8);
    EXPECT_EQ(png[25], 6);
    EXPECT_EQ(png[28], 0);
    // 8 bytes of signature plus the IHDR chunk: 4 for the length, 4 for the type, 13 of data and 4
    // for the checksum make 33.
    size_t idat = 33;
    EXPECT_EQ(std::string(png.begin() + idat + 4, png.begin() + idat + 8), "IDAT");
    // Each chunk has 12 bytes around its data. With 185 bytes in all, IEND starts at 173, which
    // leaves 128 bytes of data for IDAT.
    size_t end = idat + 12 + be32(png, idat);
    EXPECT_EQ(std::string(png.begin() + end + 4, png.begin() + end + 8), "IEND");
    EXPECT_EQ(end + 12, png.size());
}

TEST(TrayIcon, DecodesToThreeBarsAndADotInBlack) {
    auto png = tray_icon_png();
    auto decoded = shell::gtk::decode_icon(std::vector<uint8_t>(png.begin(), png.end()));
    ASSERT_TRUE(decoded) << decoded.error();
    GdkPixbuf* image = *decoded;
    ASSERT_EQ(gdk_pixbuf_get_width(image), 44);
    ASSERT_EQ(gdk_pixbuf_get_height(image), 44);
    ASSERT_TRUE(gdk_pixbuf_get_has_alpha(image));
    // Rows may be padded, so a row starts at y * stride and not at y * 44 * 4.
    int stride = gdk_pixbuf_get_rowstride(image);
    const guchar* px = gdk_pixbuf_read_pixels(image);
    auto alpha = [&](int x, int y) { return px[y * stride + x * 4 + 3]; };
    // The bounds start inside out, so the first drawn pixel sets all four; an empty image would
    // leave right and bottom at -1.
    int left = 44, right = -1, top = 44, bottom = -1;
    for (int y = 0; y < 44; ++y)
        for (int x = 0; x < 44; ++x) {
            const guchar* p = px + y * stride + x * 4;
            EXPECT_EQ(p[0] | p[1] | p[2], 0) << x << "," << y;  // black; only the alpha draws
            if (alpha(x, y) == 0) continue;
            left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
        }
    EXPECT_EQ(left, 7);
    EXPECT_EQ(right, 36);
    EXPECT_EQ(top, 9);
    EXPECT_EQ(bottom, 30);
    // Column through each shape's middle: how many rows it covers, on one baseline.
    struct Shape {
        int column, height;
    };
    // Each column is paired with its expected height. Counted up from row 30, 12 rows reach row
    // 19, 22 reach row 9, which is the top bound above, and 6 reach row 25.
    for (auto s : {Shape{9, 12}, Shape{17, 22}, Shape{25, 16}, Shape{33, 6}}) {
        int rows = 0, lowest = -1;
        for (int y = 0; y < 44; ++y)
            if (alpha(s.column, y) > 0) ++rows, lowest = y;
        EXPECT_EQ(rows, s.height) << "column " << s.column;
        EXPECT_EQ(lowest, 30) << "column " << s.column;
    }
    // The 3-pixel gaps stay empty.
    for (int x : {12, 13, 14, 20, 21, 22, 28, 29, 30})
        for (int y = 0; y < 44; ++y) EXPECT_EQ(alpha(x, y), 0) << x << "," << y;
    g_object_unref(image);
}

// Panels that draw the icon as it is, dark or light: the glyph keeps its black and
// stands inside a white outline, so it has contrast on either.
TEST(TrayIcon, TheOutlinedImageShowsOnDarkAndLightPanels) {
    auto png = tray_icon_png();
    auto decoded = shell::gtk::decode_icon(std::vector<uint8_t>(png.begin(), png.end()));
    ASSERT_TRUE(decoded) << decoded.error();
    GdkPixbuf* image = *decoded;
    // Returns a separate image, so both are released at the end, and the original's pixels remain
    // available for comparison.
    GdkPixbuf* out = shell::gtk::outlined(image, 3);
    ASSERT_EQ(gdk_pixbuf_get_width(out), 44);
    ASSERT_EQ(gdk_pixbuf_get_height(out), 44);
    const guchar* in = gdk_pixbuf_read_pixels(image);
    const guchar* px = gdk_pixbuf_read_pixels(out);
    int in_stride = gdk_pixbuf_get_rowstride(image), stride = gdk_pixbuf_get_rowstride(out);
    // Tells whether a drawn pixel lies within a disc of radius r, the pixel itself included. For r
    // = 2 the offset (2,0) counts, as 4 <= 4, but (2,1) doesn't, as 5 > 4. Positions outside the
    // image are skipped before the pixel is read.
    auto glyph_near = [&](int x, int y, int r) {
        for (int dy = -r; dy <= r; ++dy)
            for (int dx = -r; dx <= r; ++dx) {
                int sx = x + dx, sy = y + dy;
                if (dx * dx + dy * dy <= r * r && sx >= 0 && sy >= 0 && sx < 44 && sy < 44 &&
                    in[sy * in_stride + sx * 4 + 3] > 0)
                    return true;
            }
        return false;
    };
    // Grey level of a pixel drawn over a panel of the given level.
    auto over = [&](int x, int y, double panel) {
        const guchar* p = px + y * stride + x * 4;
        double a = p[3] / 255.0, luma = (p[0] * 0.2126 + p[1] * 0.7152 + p[2] * 0.0722);
        // Ordinary alpha blending: an opaque pixel hides the panel, a transparent one shows the
        // panel's level.
        return luma * a + panel * (1 - a);
    };
    double darkest_on_black = 255, lightest_on_black = 0, darkest_on_white = 255, lightest_on_white = 0;
    for (int y = 0; y < 44; ++y)
        for (int x = 0; x < 44; ++x) {
            const guchar* p = px + y * stride + x * 4;
            // Half-transparent glyph edges fall to the next branch, since they are near
            // themselves, and must come out opaque. Pixels between radius 2 and 3 are left
            // unchecked, so the outline's rim may be soft.
            if (in[y * in_stride + x * 4 + 3] == 255) {
                EXPECT_EQ(p[3], 255) << x << "," << y;
                EXPECT_EQ(p[0] | p[1] | p[2], 0) << x << "," << y;  // the glyph stays black
            } else if (glyph_near(x, y, 2)) {
                EXPECT_EQ(p[3], 255) << x << "," << y;  // inside the outline
            } else if (!glyph_near(x, y, 3)) {
                EXPECT_EQ(p[3], 0) << x << "," << y;  // beyond it, nothing
            }
            darkest_on_black = std::min(darkest_on_black, over(x, y, 0));
            lightest_on_black = std::max(lightest_on_black, over(x, y, 0));
            darkest_on_white = std::min(darkest_on_white, over(x, y, 255));
            lightest_on_white = std::max(lightest_on_white, over(x, y, 255));
        }
    // On black the glyph vanishes and the white outline supplies the contrast; on white it is the
    // other way round. Full contrast would be 255.
    EXPECT_GT(lightest_on_black - darkest_on_black, 250);
    EXPECT_GT(lightest_on_white - darkest_on_white, 250);
    g_object_unref(out);
    g_object_unref(image);
}

TEST(TrayIcon, PanelsThatRecolourSymbolicIcons) {
    // The value is a colon-separated list, and one matching entry is enough: ubuntu:GNOME counts
    // through its second entry. A whole entry has to match, so gnomeish doesn't. A null pointer
    // stands for an unset variable.
    const std::pair<const char*, bool> cases[] = {
        {"GNOME", true},     {"ubuntu:GNOME", true}, {"XFCE", true},
        {"KDE", false},      {"sway", false},        {"", false},
        {nullptr, false},    {"X-Cinnamon", false},  {"GNOME-Flashback:GNOME", true},
        {"gnomeish", false},
    };
    for (auto [desktop, recolours] : cases)
        EXPECT_EQ(shell::gtk::panel_recolours_symbolic_icons(desktop), recolours) << (desktop ? desktop : "(unset)");
}

TEST(TrayIcon, AnUnreadableImageIsTheDecodersError) {
    auto bad = shell::gtk::decode_icon({0x89, 'P', 'N', 'G', 1, 2, 3});
    ASSERT_FALSE(bad);
    // rfind with position 0 tests for a prefix; the rest is the decoder's own wording and may
    // vary.
    EXPECT_EQ(bad.error().rfind("status icon image: ", 0), 0u) << bad.error();
}

TEST(TrayMenu, HasTheItemsInOrder) {
    const std::string brand(BRAND);
    auto menu = tray_menu();
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& item : menu) got.emplace_back(item.id, item.text);
    // The entry with empty id and text is the separator. The ids are what on_tray_menu compares,
    // so changing one here means changing it there.
    EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{{"open", "Open " + brand},
                                                                     {"capture", "Capture   Ctrl+Alt+Space"},
                                                                     {"", ""},
                                                                     {"signout", "Sign out"},
                                                                     {"quit", "Quit " + brand}}));
}

TEST_F(Tray, BuildRegistersOneIconWithItsHandlers) {
    int opened = 0;
    ASSERT_TRUE(build_tray(app, {[&](shell::Shell&) { ++opened; }, nullptr}));
    EXPECT_EQ(app.log, (Log{"status_icon tevu"}));
    ASSERT_TRUE(app.status_icon);
    const auto& spec = *app.status_icon;
    EXPECT_TRUE(spec.template_image);
    EXPECT_EQ(spec.title, BRAND);
    EXPECT_EQ(spec.png.size(), 185u);
    EXPECT_EQ(spec.menu.size(), 5u);
    // Calling the stored handlers shows that they are wired to the given action and to the
    // dropdown, not merely set.
    spec.on_menu(app, "open");
    EXPECT_EQ(opened, 1);
    spec.on_event(app, event(StatusIconEventKind::Click, MouseButton::Left, ButtonState::Up));
    EXPECT_TRUE(app.windows["dropdown"].visible);

    // Makes the shell refuse the icon, to show that build_tray passes the error on as it is.
    app.status_icon_outcome = Error{"no tray"};
    auto failed = build_tray(app, {});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "no tray");
}

TEST_F(Tray, OnlyALeftButtonReleaseTogglesTheDropdown) {
    struct Case {
        StatusIconEventKind kind;
        MouseButton button;
        ButtonState state;
    };
    // Kind, button and state must all fit. Each row misses at least one, including the release of
    // a double click.
    const Case ignored[] = {
        {StatusIconEventKind::Click, MouseButton::Left, ButtonState::Down},  // press and hold
        {StatusIconEventKind::Click, MouseButton::Right, ButtonState::Down},
        {StatusIconEventKind::Click, MouseButton::Right, ButtonState::Up},
        {StatusIconEventKind::Click, MouseButton::Middle, ButtonState::Up},
        {StatusIconEventKind::DoubleClick, MouseButton::Left, ButtonState::Down},
        {StatusIconEventKind::DoubleClick, MouseButton::Left, ButtonState::Up},
        {StatusIconEventKind::Enter, MouseButton::Left, ButtonState::Up},
        {StatusIconEventKind::Move, MouseButton::Left, ButtonState::Up},
        {StatusIconEventKind::Leave, MouseButton::Left, ButtonState::Up},
    };
    for (const auto& c : ignored) on_tray_icon(app, event(c.kind, c.button, c.state));
    EXPECT_TRUE(app.log.empty());

    // Centred under the icon, kept 8 clear of the right edge, 6 below (scale 2).
    on_tray_icon(app, event(StatusIconEventKind::Click, MouseButton::Left, ButtonState::Up));
    // Centred, x would be 2700 + 22 - 320 = 2402, and a dropdown 640 wide would end at 3042,
    // beyond 2880. The clamp gives 2880 - 640 - 16 = 2224. y is 48 + 12 = 60.
    EXPECT_EQ(app.log, (Log{"dropdown.gravity north-west", "dropdown.position 2224,60", "emit dropdown-open null",
                            "dropdown.show", "dropdown.focus"}));
    app.log.clear();
    on_tray_icon(app, event(StatusIconEventKind::Click, MouseButton::Left, ButtonState::Up));
    // The same click hides a visible dropdown, and the keyboard goes back as well.
    EXPECT_EQ(app.log, (Log{"dropdown.hide", "hand_back_focus"}));
}

TEST_F(Tray, AnIconKnownInLogicalPixelsIsScaled) {
    StatusIconEvent e = event(StatusIconEventKind::Click, MouseButton::Left, ButtonState::Up);
    // At scale 2 this becomes 200,0 with size 44 by 48, so both kinds of rectangle lead to the
    // same arithmetic.
    e.rect = {shell::LogicalPosition{100, 0}, shell::LogicalSize{22, 24}};
    on_tray_icon(app, e);
    // 200 + 22 - 320 = -98 (no clamp at the left edge), 48 + 12 = 60.
    EXPECT_EQ(app.entries("dropdown.position"), (Log{"dropdown.position -98,60"}));
}

TEST_F(Tray, MenuItemsDoWhatTheySay) {
    int opened = 0;
    TrayActions actions{[&](shell::Shell&) { ++opened; }, nullptr};
    app.windows["dropdown"].visible = true;

    on_tray_menu(app, "capture", actions);
    // The overlay covers the whole monitor and is shown before the palette, which then takes the
    // focus; the summon event comes last.
    EXPECT_EQ(app.log, (Log{"overlay.position 0,0", "overlay.size 2880,1800", "overlay.show",
                            "palette.position 800,360", "palette.show", "palette.focus", "emit summon null"}));
    EXPECT_TRUE(app.windows["dropdown"].visible);  // not touched

    app.log.clear();
    // Ids are matched exactly, so a capital or a trailing blank does nothing, and neither does the
    // separator's empty id.
    for (const char* other : {"", "Quit", "quit ", "settings"}) on_tray_menu(app, other, actions);
    EXPECT_TRUE(app.log.empty());
    EXPECT_EQ(opened, 0);

    on_tray_menu(app, "open", actions);
    EXPECT_EQ(opened, 1);
    on_tray_menu(app, "quit", actions);
    // The log was empty until here, so open did nothing but call its action.
    EXPECT_EQ(app.log, (Log{"exit 0"}));
}

TEST_F(Tray, SignOutRunsAsADetachedTaskEachTime) {
    // One promise for each run, as a promise can be set only once. The two tasks may start in
    // either order; the counter gives each its own.
    std::promise<std::thread::id> first, second;
    std::atomic<int> runs{0};
    TrayActions actions{nullptr,
                        [&](shell::Shell&) { (++runs == 1 ? first : second).set_value(std::this_thread::get_id()); }};
    on_tray_menu(app, "signout", actions);
    on_tray_menu(app, "signout", actions);
    auto a = first.get_future(), b = second.get_future();
    // The tasks refer to locals of this test, so it has to wait for both before it returns.
    ASSERT_EQ(a.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    ASSERT_EQ(b.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_NE(a.get(), std::this_thread::get_id());
    EXPECT_NE(b.get(), std::this_thread::get_id());
    EXPECT_TRUE(app.log.empty());
}
