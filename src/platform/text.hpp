#pragma once
// Text and JSON reading shared by every module: one UTF-8 decoder behind the lossy
// reading, the checks and the trimming, and the one JSON reader.
#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/result.hpp"

namespace tevu::platform {

constexpr char32_t kReplacementCharacter = 0xFFFD;

// The character at the start of non-empty `bytes`. When the bytes there are ill-formed,
// `valid` is false and `length` spans the maximal subpart that one U+FFFD replaces,
// as browsers decode.
struct Utf8Char {
    char32_t code_point;
    size_t length;
    bool valid;
};
Utf8Char decode_utf8_char(std::string_view bytes);

// The bytes as UTF-8 text, each maximal ill-formed subpart replaced by one U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Appends the UTF-8 form of a code point.
void append_utf8(std::string& out, char32_t code_point);

// Well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view text);

// Removes characters with the Unicode White_Space property from both ends of UTF-8 text.
std::string_view trim_white_space(std::string_view text);

// How much of a response body an error text carries: enough to tell what went wrong,
// while a service answering megabytes cannot fill the log or the last-error file.
inline constexpr size_t kBodyExcerptBytes = 300;

// The text when it has at most max_bytes bytes; otherwise its start, cut between two
// characters, with "…" after it, max_bytes in all.
std::string excerpt(std::string_view text, size_t max_bytes);

// Exactly one JSON value, white space around it allowed; the error is the reader's
// description of the fault.
Result<nlohmann::json> parse_json(std::string_view text);

}  // namespace tevu::platform
