/*
 * Covers the parts of the HTTP client that only turn values into text or judge them, so no test
 * opens a connection. Incoming bytes become UTF-8, with damaged input replaced rather than
 * refused. Outgoing methods, media types and form fields are checked or escaped, so that a value
 * cannot break the header line it is put in. The form encoder refuses the same incomplete media
 * types that the grammar test does.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/http_client.hpp"

using namespace tevu::platform;
using namespace std::string_literals;

// A mark beats the charset, and UTF-8 is the fallback. For example, FE FF 00 68 00 69 labelled
// utf-8 is still read as big-endian UTF-16 and gives "hi". Charset names may be quoted and in
// either case.
TEST(DecodeBody, FollowsTheByteOrderMarkThenTheCharset) {
    struct Case {
        // A std::string, because UTF-16 input holds zero bytes that would end a C string early.
        std::string bytes;
        const char* content_type;
        const char* text;
    } cases[] = {
        {"h\xC3\xA9", "", "hé"},
        {"h\xC3\xA9", "application/json", "hé"},
        {"caf\xC3\xA9", "application/json; charset=\"UTF-8\"", "café"},
        {"\xE9t\xE9", "text/plain; charset=ISO-8859-1", "été"},
        {"\x80", "text/plain;charset=latin1", "€"},  // read as windows-1252, as browsers do
        {"\xC1", "text/plain; charset=koi8-r", "а"},
        {"\x82\xA0", "text/plain; charset=Shift_JIS", "あ"},
        {"h\0i\0"s, "text/plain; charset=utf-16le", "hi"},
        {"\0h\0i"s, "text/plain; charset=UTF-16BE", "hi"},
        {"\xEF\xBB\xBFhi", "text/plain; charset=iso-8859-1", "hi"},  // the mark wins and is dropped
        {"\xFF\xFEh\0i\0"s, "", "hi"},
        {"\xFE\xFF\0h\0i"s, "text/plain; charset=utf-8", "hi"},
        {"x\xC3\xA9", "text/plain; charset=no-such-charset", "xé"},  // unknown: UTF-8
        {"a\xFF"
         "b",
         "", "a\uFFFDb"},
        {"\xE2\x82", "", "\uFFFD"},                  // a cut-off sequence is one replacement
        {"\xF0\x80\x80", "", "\uFFFD\uFFFD\uFFFD"},  // not a valid start: each byte replaced
        {"\xED\xA0\x80", "", "\uFFFD\uFFFD\uFFFD"},  // surrogates are not UTF-8
        {"\xFF\xFE\x00\xD8"
         "a\0"s,
         "", "\uFFFDa"},  // lone surrogate
        {"\xFF\xFE"
         "a\0b"s,
         "", "a\uFFFD"},  // odd byte at the end
        {"\x82\xFF", "text/plain; charset=shift_jis", "\uFFFD\uFFFD"},
        {"", "text/plain; charset=utf-16le", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_body(c.bytes, c.content_type), c.text) << c.content_type;
}

TEST(StatusText, CodeAndStandardReasonPhrase) {
    EXPECT_EQ(status_text(400), "400 Bad Request");
    EXPECT_EQ(status_text(401), "401 Unauthorized");
    EXPECT_EQ(status_text(404), "404 Not Found");
    EXPECT_EQ(status_text(429), "429 Too Many Requests");
    EXPECT_EQ(status_text(503), "503 Service Unavailable");
    // A code without a standard phrase still yields text, with a fixed placeholder after the
    // number.
    EXPECT_EQ(status_text(299), "299 <unknown status code>");
    EXPECT_EQ(status_text(599), "599 <unknown status code>");
}

TEST(HttpGrammar, MethodTokens) {
    for (const char* good : {"GET", "get", "PATCH", "M-SEARCH", "X_Y.Z~!#$%&'*+^`|"})
        EXPECT_TRUE(is_token(good)) << good;
    // Without the s suffix the last entry would stop at its zero byte and become "G", which is a
    // valid token.
    for (std::string bad : {""s, "GE T"s, "GET\r\n"s, "G\xC3\x89T"s, "(GET)"s, "GET/"s, "G\0T"s})
        EXPECT_FALSE(is_token(bad)) << bad;
}

TEST(HttpGrammar, MediaTypes) {
    for (const char* good : {"audio/webm", "audio/mp4", "audio/webm;codecs=opus", "audio/webm; codecs=\"opus\"",
                             "audio/wav ; rate=16000;channels=1", "audio/x-wav;", "a/b; q=\"x\\\"y\""})
        EXPECT_TRUE(is_media_type(good)) << good;
    // CR and LF are refused even inside a quoted parameter, since they would end the header line.
    // A trailing space is refused too, though a space before a semicolon is accepted above.
    for (const char* bad : {"", "audio", "audio/", "/webm", "audio/we bm", "audio/webm;codecs", "audio/webm ",
                            "audio/webm;codecs=\"opus", "audio/webm\r\nX-Evil: 1", "audio/webm;a=\"\r\n\""})
        EXPECT_FALSE(is_media_type(bad)) << bad;
}

TEST(FormEncoding, OnePartExactly) {
    // A fixed boundary makes the whole body predictable. The content starts with a zero byte and
    // includes FF, so it must be carried as raw bytes.
    auto form = encode_form({"audio", "clip.webm", "audio/webm;codecs=opus", "\x00\x01\xFFRIFF"s}, "XyZ");
    ASSERT_TRUE(form) << form.error();
    EXPECT_EQ(form->content_type, "multipart/form-data; boundary=XyZ");
    EXPECT_EQ(form->body,
              "--XyZ\r\n"
              "Content-Disposition: form-data; name=\"audio\"; filename=\"clip.webm\"\r\n"
              "Content-Type: audio/webm;codecs=opus\r\n"
              "\r\n"
              "\x00\x01\xFFRIFF\r\n"
              "--XyZ--\r\n"s);
}

TEST(FormEncoding, EscapesWhatAHeaderCannotCarry) {
    // A bare quote would close the filename early and CR LF would end the header, so they become
    // %22, %0D and %0A. Empty content is allowed.
    auto form = encode_form({"audio", "a\"b\r\nc.wav", "audio/wav", ""}, "B");
    ASSERT_TRUE(form);
    EXPECT_NE(form->body.find("filename=\"a%22b%0D%0Ac.wav\"\r\n"), std::string::npos) << form->body;
}

TEST(FormEncoding, RefusesABadMediaType) {
    for (const char* bad : {"", "audio", "audio/"}) {
        auto form = encode_form({"audio", "a.wav", bad, "x"}, "B");
        ASSERT_FALSE(form) << bad;
        EXPECT_NE(form.error().find("media type"), std::string::npos);
    }
}

TEST(FormEncoding, FreshBoundaryEachTime) {
    auto a = encode_form({"audio", "a.wav", "audio/wav", "x"});
    auto b = encode_form({"audio", "a.wav", "audio/wav", "x"});
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->content_type, b->content_type);
    // The 9 is the length of "boundary=", so what remains is the boundary alone.
    std::string boundary = a->content_type.substr(a->content_type.find("boundary=") + 9);
    EXPECT_GE(boundary.size(), 32u);
    // In the body each boundary line starts with two extra hyphens, and the closing one also ends
    // with two.
    EXPECT_TRUE(a->body.starts_with("--" + boundary + "\r\n"));
    EXPECT_TRUE(a->body.ends_with("\r\n--" + boundary + "--\r\n"));
}
