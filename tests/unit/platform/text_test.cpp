#include <gtest/gtest.h>

#include <string>

#include "platform/text.hpp"

using namespace tevu::platform;
using namespace std::string_literals;

TEST(Utf8Lossy, OneReplacementPerMaximalIllFormedSubpart) {
    struct Case {
        std::string bytes;
        std::string text;
    } cases[] = {
        {"", ""},
        {"h\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "hé € 😀"},
        {"\xEF\xBB\xBFx", "\uFEFFx"},  // a byte-order mark is a character here
        {"\0a"s, "\0a"s},
        {"\xE0\x80\xAF", "\uFFFD\uFFFD\uFFFD"},  // overlong: E0 takes A0..BF next
        {"\xC0\xAF", "\uFFFD\uFFFD"},            // overlong two-byte forms
        {"\xC1\xBF", "\uFFFD\uFFFD"},
        {"\xF0\x8F\xBF\xBF", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // overlong four-byte form
        {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},            // surrogates
        {"\xED\xBF\xBF", "\uFFFD\uFFFD\uFFFD"},
        {"\xED\x9F\xBF", "\uD7FF"},
        {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
        {"\xF4\x8F\xBF\xBF", "\U0010FFFF"},
        {"\xE2\x82", "\uFFFD"},  // truncated at the end
        {"\xF0\x9F\x98", "\uFFFD"},
        {"\xE2\x82x", "\uFFFDx"},  // truncated by an ASCII byte
        {"a\xF1\x80\x80\xE1\x80\xC2"
         "b",
         "a\uFFFD\uFFFD\uFFFD"
         "b"},                                 // truncated by the next lead byte
        {"\x80\xBF", "\uFFFD\uFFFD"},          // continuation bytes alone
        {"\xF5\x80", "\uFFFD\uFFFD"},          // never a lead byte
        {"\xFF\xFEh\0"s, "\uFFFD\uFFFDh\0"s},  // no UTF-16 here
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8_lossy(c.bytes), c.text) << c.bytes;
        EXPECT_EQ(is_valid_utf8(c.bytes), c.bytes == c.text) << c.bytes;
    }
}

TEST(TrimWhiteSpace, RemovesUnicodeWhiteSpaceFromBothEnds) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"  a@b.c\t\n", "a@b.c"},
        {"\u00A0\u2003a b\u3000", "a b"},  // no-break, em and ideographic spaces
        {"\u0085x\u2028\u2029\u202F\u205F", "x"},
        {"\u200Bx\uFEFF", "\u200Bx\uFEFF"},  // zero-width space and BOM are not white space
        {"", ""},
        {" \t\r\n\v\f ", ""},
        {"\xFF x \xFF", "\xFF x \xFF"},  // ill-formed bytes stop the trim
        {"\xC2", "\xC2"},
    };
    for (const auto& c : cases) EXPECT_EQ(trim_white_space(c.in), c.out) << c.in;
}

TEST(Utf8, AcceptsOnlyWellFormedText) {
    for (const char* good : {"", "plain", "h\xC3\xA9llo", "\xF0\x9F\x98\x80", "\xEF\xBF\xBF", "\xF4\x8F\xBF\xBF"})
        EXPECT_TRUE(is_valid_utf8(good)) << good;
    for (const char* bad :
         {"\x80", "\xC0\x80", "\xC3", "\xE2\x82", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xFF", "a\xF8"})
        EXPECT_FALSE(is_valid_utf8(bad)) << bad;
}

TEST(ParseJson, ReadsExactlyOneValue) {
    EXPECT_EQ(*parse_json(" \n[1, 2]\t "), nlohmann::json({1, 2}));
    EXPECT_EQ(*parse_json("null"), nlohmann::json(nullptr));
    for (const char* bad : {"", "1 2", "{\"a\":1} x", "{", "nul", "'a'"}) {
        auto r = parse_json(bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_FALSE(r.error().empty());
        EXPECT_FALSE(r.error().starts_with("[json.exception")) << r.error();
    }
}

TEST(ParseJson, RefusesNestingDeeperThan128) {
    auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    EXPECT_TRUE(parse_json(nested(128)));
    auto deep = parse_json(nested(129));
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error(), "nesting deeper than 128 levels");
    EXPECT_FALSE(parse_json(std::string(100000, '{')));
}

TEST(Excerpt, KeepsShortTextsAndCutsLongOnesOnACharacterBoundary) {
    const std::string euro = "\xE2\x82\xAC";  // three bytes
    struct Case {
        std::string text;
        size_t limit;
        std::string want;
    } cases[] = {
        {"", 10, ""},
        {"short", 10, "short"},
        {"exactly10!", 10, "exactly10!"},
        {"eleven byte", 10, "eleven \xE2\x80\xA6"},
        // The cut never splits a character: the euro sign goes whole or not at all.
        {"ab" + euro + euro + euro, 7, "ab\xE2\x80\xA6"},
        {"ab" + euro + euro + euro, 8, "ab" + euro + "\xE2\x80\xA6"},
        // Bytes that are no character are cut like any other byte.
        {std::string(20, '\xFF'), 8, std::string(5, '\xFF') + "\xE2\x80\xA6"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(excerpt(c.text, c.limit), c.want) << c.text;
        EXPECT_LE(excerpt(c.text, c.limit).size(), std::max<size_t>(c.limit, 3)) << c.text;
    }
    const std::string big(8u << 20, 'x');
    EXPECT_EQ(excerpt(big, kBodyExcerptBytes).size(), kBodyExcerptBytes);
}
