/*
 * Trims and checks UTF-8 text, parses JSON with a depth limit and writes lines to standard error.
 * Trimming and checking share decode_at, which reports an ill-formed sequence as length 0, so
 * neither steps over bytes it cannot decode. The trimmed result is a view into the argument and is
 * valid only as long as that text.
 */
#include "auth/text.hpp"

#include <unistd.h>

#include "platform/files.hpp"

namespace tevu::auth {
namespace {

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes the well-formed character at `pos`; its length in `len`, 0 when ill-formed.
char32_t decode_at(std::string_view s, size_t pos, size_t& len) {
    // Plain char may be signed, which would make bytes from 0x80 up negative and break the range
    // tests.
    auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char b = byte(pos);
    len = 0;
    if (b < 0x80) {
        len = 1;
        return b;
    }
    size_t n;
    char32_t c, min;
    if (b >= 0xC2 && b <= 0xDF) n = 2, c = b & 0x1F, min = 0x80;
    else if (b >= 0xE0 && b <= 0xEF) n = 3, c = b & 0x0F, min = 0x800;
    else if (b >= 0xF0 && b <= 0xF4) n = 4, c = b & 0x07, min = 0x10000;
    else return 0;
    // Tested before the continuation bytes are read, so a character cut off by the end of the text
    // is ill-formed and not read past.
    if (pos + n > s.size()) return 0;
    for (size_t i = 1; i < n; ++i) {
        unsigned char t = byte(pos + i);
        if ((t & 0xC0) != 0x80) return 0;
        c = (c << 6) | (t & 0x3F);
    }
    // E0 80 AF decodes to 0x2F, below the three-byte minimum of 0x800, and is refused as overlong;
    // ED A0 80 gives the surrogate 0xD800.
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
    len = n;
    return c;
}

// Start of the character that ends at `end` (exclusive).
size_t previous_start(std::string_view s, size_t end) {
    // Needs end above 0. For text ending in E2 80 A9 the loop steps back over A9 and 80 and stops
    // at E2.
    size_t start = end - 1;
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    return start;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
    size_t len = 0;
    while (!text.empty()) {
        char32_t c = decode_at(text, 0, len);
        if (len == 0 || !is_white_space(c)) break;
        text.remove_prefix(len);
    }
    while (!text.empty()) {
        size_t start = previous_start(text, text.size());
        char32_t c = decode_at(text, start, len);
        // The decoded character must reach the end of the text. In 20 80 the step back lands on
        // the space, whose length is 1; without this test the stray 80 would be cut off in its
        // place.
        if (len == 0 || start + len != text.size() || !is_white_space(c)) break;
        text.remove_suffix(len);
    }
    return text;
}

bool is_valid_utf8(std::string_view text) {
    for (size_t pos = 0, len = 0; pos < text.size(); pos += len) {
        decode_at(text, pos, len);
        // Returning here also keeps the loop from standing still, since pos advances by len.
        if (len == 0) return false;
    }
    return true;
}

namespace {
struct TooDeep {};
}  // namespace

Result<nlohmann::json> parse_json(std::string_view text) {
    // Deeper values could exhaust the stack of whoever writes them out again.
    constexpr int kMaxDepth = 128;
    // The outermost value starts at depth 0, so 128 nested levels pass and the start of the 129th
    // throws. Returning false would only discard that value and let parsing go on.
    auto limit = [](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
        if ((event == nlohmann::json::parse_event_t::object_start ||
             event == nlohmann::json::parse_event_t::array_start) &&
            depth >= kMaxDepth)
            throw TooDeep{};
        return true;
    };
    try {
        return nlohmann::json::parse(text, limit);
    } catch (const TooDeep&) {
        return fail("nesting deeper than 128 levels");
    } catch (const nlohmann::json::exception& e) {
        // The library's "[json.exception.parse_error.101] " tag says nothing to a reader.
        std::string_view what = e.what();
        if (what.starts_with('[')) {
            if (size_t close = what.find("] "); close != std::string_view::npos) what.remove_prefix(close + 2);
        }
        return fail(std::string(what));
    }
}

void write_error_line(std::string_view text) {
    std::string line(text);
    line += '\n';
    (void)platform::write_all(STDERR_FILENO, line);
}

}  // namespace tevu::auth
