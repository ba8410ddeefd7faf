/*
 * Checks the values built into the program: the page security policy, the product's identity and
 * updater settings, the window icon, and the version type used in the package record. Policies and
 * versions are compared as exact text or by order, and the icon is sampled at chosen pixels.
 */
#include <gtest/gtest.h>

#include "config/config.hpp"

using namespace tevu;

TEST(Config, PolicyTexts) {
    EXPECT_EQ(csp_to_string(page_security_policy()),
              "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
              "connect-src tevu-ipc: http://tevu-ipc.localhost; img-src 'self' data:");
    EXPECT_EQ(csp_to_string(dev_page_security_policy()),
              "default-src 'self'; script-src 'self' 'unsafe-eval'; style-src 'self' 'unsafe-inline'; "
              "connect-src tevu-ipc: http://tevu-ipc.localhost http://127.0.0.1:*; img-src 'self' data:");
    // Parsing the configured policy and printing it again must give the same text, so no directive
    // or source is lost, reordered or respaced.
    EXPECT_EQ(csp_to_string(csp_parse(build_config().csp)), build_config().csp);
}

TEST(Config, IdentityAndPackageRecord) {
    auto ctx = build_app_context(embedded_pages());
    EXPECT_EQ(ctx.config.product_name, "tevu");
    EXPECT_EQ(ctx.config.version, "0.3.7");
    EXPECT_EQ(ctx.config.identifier, "com.tevu.desktop");
    EXPECT_EQ(ctx.package.version, *SemVer::parse("0.3.7"));
    EXPECT_EQ(ctx.package.description, "tevu menu-bar capture palette");
    EXPECT_EQ(ctx.package.crate_name, "tevu-desktop");
    const auto& updater = ctx.config.plugins.at("updater");
    EXPECT_EQ(updater.begin().key(), "endpoints");  // endpoint list, then key
    ASSERT_EQ(updater.at("endpoints").size(), 2u);
    for (const auto& e : updater.at("endpoints")) EXPECT_TRUE(e.get<std::string>().ends_with("/desktop/latest.json"));
    EXPECT_EQ(updater.at("pubkey").get<std::string>().size(), 152u);
}

TEST(Config, DefaultWindowIcon) {
    const auto& icon = default_window_icon();
    // The size is 512 * 512 pixels at four bytes each.
    ASSERT_EQ(icon.rgba.size(), 1048576u);
    // Rows follow one another from the top, so pixel (60, 256) starts at byte (256 * 512 + 60) * 4
    // = 524528; index 0 is red and index 3 is alpha.
    auto px = [&](int x, int y) { return &icon.rgba[(y * 512 + x) * 4]; };
    EXPECT_EQ(px(10, 10)[3], 0);      // margin is transparent
    EXPECT_EQ(px(60, 256)[0], 42);    // brown square
    EXPECT_EQ(px(52, 52)[3], 0);      // rounded corner
    EXPECT_GT(px(256, 256)[0], 200);  // orange disc
}

TEST(SemVer, ParseAndOrder) {
    // All three numbers are required, and a leading zero is refused both in them and in a numeric
    // pre-release part.
    for (const char* bad : {"", "1", "1.2", "01.2.3", "1.2.3-", "1.2.3-01", "1.2.x", "1.2.3+", "v1.2.3"})
        EXPECT_FALSE(SemVer::parse(bad)) << bad;
    const char* ordered[] = {"0.3.6",        "0.3.7-alpha",   "0.3.7-alpha.1", "0.3.7-alpha.beta",
                             "0.3.7-beta.2", "0.3.7-beta.11", "0.3.7-rc.1",    "0.3.7",
                             "0.3.10",       "0.4.0",         "1.0.0"};
    // Comparing neighbours covers the whole chain. Numeric parts compare as numbers, so beta.2
    // comes before beta.11 and 0.3.7 before 0.3.10, and a release follows its own pre-releases.
    for (size_t i = 0; i + 1 < std::size(ordered); ++i)
        EXPECT_LT(*SemVer::parse(ordered[i]), *SemVer::parse(ordered[i + 1])) << ordered[i];
    // Build metadata plays no part in equality, yet to_string still gives it back.
    EXPECT_EQ(*SemVer::parse("0.3.7+build.5"), *SemVer::parse("0.3.7"));
    EXPECT_EQ(SemVer::parse("1.2.3-rc.1+b")->to_string(), "1.2.3-rc.1+b");
}
