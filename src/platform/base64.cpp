// Written by hand rather than with sodium_base642bin: Debian 12's libsodium takes the
// bytes 0x80-0xFF for Base64 symbols, and this decoder must refuse every byte outside
// the alphabet.
#include "platform/base64.hpp"

#include <array>
#include <cstdint>

namespace tevu {
namespace {

// A symbol's position is its value: 'A' is 0, '/' is 63.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Inverts the alphabet at compile time; -1 marks a byte outside it, hence the signed element type.
constexpr std::array<int8_t, 256> make_values() {
    std::array<int8_t, 256> v{};
    for (auto& x : v) x = -1;
    for (int i = 0; i < 64; ++i) v[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
    return v;
}
constexpr auto kValues = make_values();

std::string symbol_error(const char* what, unsigned char c, size_t offset) {
    return std::string(what) + " " + std::to_string(c) + ", offset " + std::to_string(offset) + ".";
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
    std::string out;
    // Four symbols for each started group of three bytes: 4 bytes give (4 + 2) / 3 * 4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        uint32_t n = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8 |
                     static_cast<unsigned char>(bytes[i + 2]);
        // "Man" is 0x4D616E, which splits into 19, 22, 5, 46: "TWFu".
        for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(n >> s) & 63];
    }
    // One byte left over gives two symbols and "==", two give three and "=": "M" becomes "TQ==",
    // "Ma" becomes "TWE=".
    if (size_t rest = bytes.size() - i) {
        uint32_t n = static_cast<unsigned char>(bytes[i]) << 16;
        if (rest == 2) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

Result<std::string> base64_decode(std::string_view text) {
    // A third "=" stays in the body and is refused there as padding.
    size_t pad = 0;
    while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
    std::string_view body = text.substr(0, text.size() - pad);
    for (size_t i = 0; i < body.size(); ++i) {
        auto c = static_cast<unsigned char>(body[i]);
        // Symbols are checked before the length, so a bad byte is the error reported when both are
        // wrong.
        if (kValues[c] < 0) return fail(c == '=' ? "Invalid padding" : symbol_error("Invalid symbol", c, i));
    }
    // Past this check the body's length modulo 4 is 0, 2 or 3.
    if (text.size() % 4 != 0) return fail(body.size() % 4 == 1 ? "Invalid input length" : "Invalid padding");
    std::string out;
    out.reserve(body.size() / 4 * 3 + 2);
    uint32_t acc = 0;
    int bits = 0;
    for (char ch : body) {
        // Old bits fall off the top harmlessly; only the low `bits` bits are still needed.
        acc = (acc << 6) | static_cast<uint32_t>(kValues[static_cast<unsigned char>(ch)]);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    // Canonical form: the bits past the last whole byte must be zero.
    if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) {
        // "TR==" ends here: R is 17, whose low four bits are 0001, while the Q of "TQ==" leaves
        // zeros.
        size_t last = body.size() - 1;
        return fail(symbol_error("Invalid last symbol", static_cast<unsigned char>(body[last]), last));
    }
    return out;
}

}  // namespace tevu
