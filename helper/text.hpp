#pragma once
// Small readers for the fixed-format texts the helper takes in.
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace tevu::helper {

// Exactly n decimal digits of s from `at` as a number.
bool digits(std::string_view s, size_t at, size_t n, int& value);

// The non-empty pieces between separators.
std::vector<std::string_view> split(std::string_view text, char separator);

// Decimal digits with an optional leading sign, within the 64-bit range.
std::optional<long long> readInteger(std::string_view text);

}  // namespace tevu::helper
