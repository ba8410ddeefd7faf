/*
 * Decodes and encodes UTF-8 one character at a time, and builds on that to shorten, repair,
 * validate and trim text. The loops step through their input by the length decode_utf8_char
 * returns, which is at least 1 even for bad bytes, so they cannot stall. JSON parsing stands
 * apart: it caps the nesting and turns exceptions into error results.
 */
#include "platform/text.hpp"

namespace tevu::platform {

// Needs at least one byte, since the lead is read unchecked. For an ill-formed sequence the length
// covers only the bytes that fitted so far: E2 82 41 gives length 2, so 41 is decoded next as a
// letter of its own.
Utf8Char decode_utf8_char(std::string_view bytes) {
    auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
    unsigned char lead = byte(0);
    if (lead < 0x80) return {lead, 1, true};
    size_t trail;
    char32_t c;
    // The second byte's range also rules out overlong forms, surrogates and values
    // past U+10FFFF, so an ill-formed sequence ends at the first byte out of range.
    unsigned char lower = 0x80, upper = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        trail = 1, c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        trail = 2, c = lead & 0x0F;
        if (lead == 0xE0) lower = 0xA0;
        if (lead == 0xED) upper = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        trail = 3, c = lead & 0x07;
        if (lead == 0xF0) lower = 0x90;
        if (lead == 0xF4) upper = 0x8F;
    } else {
        return {kReplacementCharacter, 1, false};
    }
    for (size_t i = 1; i <= trail; ++i) {
        if (i == bytes.size() || byte(i) < lower || byte(i) > upper) return {kReplacementCharacter, i, false};
        // Only the second byte can have a narrowed range; later ones may be anything from 80 to
        // BF.
        lower = 0x80, upper = 0xBF;
        c = (c << 6) | (byte(i) & 0x3F);
    }
    return {c, trail + 1, true};
}

// The lead byte carries the length and the top bits, each later byte six more bits: U+20AC becomes
// E2 82 AC. The caller must pass a valid code point, as none is rejected here.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string excerpt(std::string_view text, size_t max_bytes) {
    if (text.size() <= max_bytes) return std::string(text);
    constexpr std::string_view kEllipsis = "\u2026";
    // The ellipsis takes three bytes, so a limit of 10 leaves 7 for text. The loop below stops
    // before the character that would cross that, so none is split.
    const size_t room = max_bytes > kEllipsis.size() ? max_bytes - kEllipsis.size() : 0;
    size_t end = 0;
    while (end < text.size()) {
        const size_t next = end + decode_utf8_char(text.substr(end)).length;
        if (next > room) break;
        end = next;
    }
    std::string out(text.substr(0, end));
    out += kEllipsis;
    return out;
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        Utf8Char c = decode_utf8_char(bytes);
        if (c.valid)
            out.append(bytes.substr(0, c.length));
        else
            append_utf8(out, kReplacementCharacter);
        bytes.remove_prefix(c.length);
    }
    return out;
}

bool is_valid_utf8(std::string_view text) {
    while (!text.empty()) {
        Utf8Char c = decode_utf8_char(text);
        if (!c.valid) return false;
        text.remove_prefix(c.length);
    }
    return true;
}

namespace {

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Start of the character that ends at `end` (exclusive).
size_t previous_start(std::string_view s, size_t end) {
    // Needs end above 0. It steps back over at most three continuation bytes, the most a character
    // can have. In broken text the result may not start a character, so the caller has to decode
    // there and check.
    size_t start = end - 1;
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    return start;
}

// Thrown from the parser's callback, whose return value can only discard a value, not end the
// parse.
struct TooDeep {};

}  // namespace

std::string_view trim_white_space(std::string_view text) {
    while (!text.empty()) {
        Utf8Char c = decode_utf8_char(text);
        if (!c.valid || !is_white_space(c.code_point)) break;
        text.remove_prefix(c.length);
    }
    while (!text.empty()) {
        size_t start = previous_start(text, text.size());
        Utf8Char c = decode_utf8_char(text.substr(start));
        // The decoded character must reach exactly to the end; otherwise stray bytes follow it and
        // trimming stops there.
        if (!c.valid || start + c.length != text.size() || !is_white_space(c.code_point)) break;
        text.remove_suffix(c.length);
    }
    return text;
}

Result<nlohmann::json> parse_json(std::string_view text) {
    // Deeper values could exhaust the stack of whoever writes them out again.
    constexpr int kMaxDepth = 128;
    // The depth is 0 at the outermost container, so 128 nested ones pass and the 129th throws.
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

}  // namespace tevu::platform
