#include "eventkit/text.hpp"

#include <cstdint>

namespace tevu::eventkit {
namespace {

// Length of the valid UTF-8 sequence at the start of `s` (0 when invalid), its code
// point in `cp`. Overlong forms, surrogates and values above U+10FFFF are invalid.
size_t decode(std::string_view s, char32_t& cp) {
    auto b = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
    uint8_t c = b(0);
    if (c < 0x80) {
        cp = c;
        return 1;
    }
    size_t len;
    uint8_t lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        cp = c & 0x0F;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        cp = c & 0x07;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    for (size_t i = 1; i < len; ++i) {
        if (i >= s.size()) return 0;
        uint8_t t = b(i);
        if (t < (i == 1 ? lo : 0x80) || t > (i == 1 ? hi : 0xBF)) return 0;
        cp = (cp << 6) | (t & 0x3F);
    }
    return len;
}

// How many bytes one replacement character stands for: the longest prefix of a
// sequence that could still have become valid, at least one byte.
size_t invalid_run(std::string_view s) {
    for (size_t n = std::min<size_t>(3, s.size()); n > 1; --n) {
        char32_t cp;
        std::string padded(s.substr(0, n));
        // A prefix is viable when completing it with continuation bytes decodes.
        padded.append(4 - n, '\x80');
        size_t len = decode(padded, cp);
        if (len > n) return n;
    }
    return 1;
}

bool is_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

}  // namespace

bool is_utf8(std::string_view bytes) {
    while (!bytes.empty()) {
        char32_t cp;
        size_t n = decode(bytes, cp);
        if (n == 0) return false;
        bytes.remove_prefix(n);
    }
    return true;
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        char32_t cp;
        size_t n = decode(bytes, cp);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            n = invalid_run(bytes);
        } else {
            out.append(bytes.substr(0, n));
        }
        bytes.remove_prefix(n);
    }
    return out;
}

std::string_view trim_unicode(std::string_view text) {
    while (!text.empty()) {
        char32_t cp;
        size_t n = decode(text, cp);
        if (n == 0 || !is_space(cp)) break;
        text.remove_prefix(n);
    }
    while (!text.empty()) {
        // Step back to the start of the last sequence.
        size_t start = text.size() - 1;
        while (start > 0 && text.size() - start < 4 && (static_cast<uint8_t>(text[start]) & 0xC0) == 0x80) --start;
        char32_t cp;
        size_t n = decode(text.substr(start), cp);
        if (n != text.size() - start || !is_space(cp)) break;
        text.remove_suffix(n);
    }
    return text;
}

}  // namespace tevu::eventkit
