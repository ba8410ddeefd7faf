#pragma once
// Small text helpers shared by the session manager and the request commands.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/result.hpp"

namespace tevu::auth {

// Removes characters with the Unicode White_Space property from both ends of UTF-8 text.
std::string_view trim_white_space(std::string_view text);

// Well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view text);

// Exactly one JSON value, white space around it allowed; the error is the reader's
// description of the fault.
Result<nlohmann::json> parse_json(std::string_view text);

// Writes text and a line feed to standard error in one write.
void write_error_line(std::string_view text);

}  // namespace tevu::auth
