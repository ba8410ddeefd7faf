/*
 * Checks base64 both ways: encoding then decoding must give the bytes back, and text outside the
 * one padded form must be refused with an exact message.
 */
#include <gtest/gtest.h>

#include "platform/base64.hpp"

using namespace tevu;

TEST(Base64, RoundTripsEveryLength) {
    std::string bytes;
    // Lengths 0 to 69 meet each remainder modulo 3, and so each form of padding.
    for (int n = 0; n < 70; ++n) {
        auto decoded = base64_decode(base64_encode(bytes));
        ASSERT_TRUE(decoded) << n;
        EXPECT_EQ(*decoded, bytes);
        bytes += static_cast<char>(n * 37);
    }
    // FB FF splits into 62, 63 and 60, so both non-alphanumeric symbols appear.
    EXPECT_EQ(base64_encode("\xfb\xff"), "+/8=");
}

TEST(Base64, RejectsAnythingNonCanonical) {
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"QQ", "Invalid padding"},  // padding required
        {"QQ=", "Invalid padding"},
        {"QR==", "Invalid last symbol 82, offset 1."},  // unused bits not zero
        {"QUJ D", "Invalid symbol 32, offset 3."},      // no white space
        {"QUJ-", "Invalid symbol 45, offset 3."},       // URL-safe alphabet is not standard
        {"Q===", "Invalid padding"},
        {"QQ==QQ==", "Invalid padding"},
        {"QUJDR", "Invalid input length"},
    };
    for (const auto& c : cases) {
        auto r = base64_decode(c.text);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error(), c.error) << c.text;
    }
    EXPECT_EQ(*base64_decode(""), "");
}
