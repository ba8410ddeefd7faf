/*
 * Pins how UTF-8 text is checked, repaired with U+FFFD and trimmed, by passing literal byte
 * strings to three free functions.
 */
#include "eventkit/text.hpp"

#include <gtest/gtest.h>

using namespace tevu::eventkit;

TEST(Utf8, ValidityAndLossyReplacement) {
    EXPECT_TRUE(is_utf8("plain \u2014 text \U0001F600"));
    EXPECT_FALSE(is_utf8("\xC0\x80"));          // overlong
    EXPECT_FALSE(is_utf8("\xED\xA0\x80"));      // surrogate
    EXPECT_FALSE(is_utf8("\xF4\x90\x80\x80"));  // above U+10FFFF
    EXPECT_FALSE(is_utf8("\xE2\x82"));          // cut short
    // The literal is split because b is a hex digit and would otherwise be read as part of the
    // escape.
    EXPECT_EQ(utf8_lossy("a\xFF" "b"), "a\uFFFD" "b");
    EXPECT_EQ(utf8_lossy("a\xE2\x82" "b"), "a\uFFFD" "b");  // one mark for a cut-short sequence
    EXPECT_EQ(utf8_lossy("\xF0\x9F\x98"), "\uFFFD");
    // Neither byte can begin a sequence, so each gets its own mark.
    EXPECT_EQ(utf8_lossy("\xC0\x80"), "\uFFFD\uFFFD");
    EXPECT_EQ(utf8_lossy("ok \u2019"), "ok \u2019");
}

TEST(Utf8, TrimsUnicodeWhiteSpace) {
    EXPECT_EQ(trim_unicode(" \t\n x y \r\n"), "x y");
    EXPECT_EQ(trim_unicode("\u00A0\u2003x\u3000\u2029"), "x");
    EXPECT_EQ(trim_unicode("\u200Bx"), "\u200Bx");  // zero-width space is not white space
    EXPECT_EQ(trim_unicode("   "), "");
    EXPECT_EQ(trim_unicode("x\u2014"), "x\u2014");
}
