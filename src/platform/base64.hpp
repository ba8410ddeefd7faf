#pragma once
// Standard Base64 ("+", "/", "=" padding required), strict and canonical on decode:
// no white space, no missing padding, unused trailing bits zero.
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace tevu {

std::string base64_encode(std::string_view bytes);
// The error text names the first offending symbol and its offset.
Result<std::string> base64_decode(std::string_view text);

}  // namespace tevu
