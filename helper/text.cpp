/*
 * Strict readers that turn text into numbers or pieces, where one stray character makes a number
 * fail as a whole.
 */
#include "helper/text.hpp"

#include <charconv>

namespace tevu::helper {

// A stray character leaves value half-filled: asking for four digits of "12x4" gives false with
// value at 12.
bool digits(std::string_view s, size_t at, size_t n, int& value) {
    if (at + n > s.size()) return false;
    value = 0;
    for (size_t i = at; i < at + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        value = value * 10 + (s[i] - '0');
    }
    return true;
}

// The pieces point into text, which must outlive them; "a,,b" gives "a" and "b".
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    size_t from = 0;
    while (from <= text.size()) {
        size_t to = text.find(separator, from);
        if (to == std::string_view::npos) to = text.size();
        if (to > from) pieces.push_back(text.substr(from, to - from));
        from = to + 1;
    }
    return pieces;
}

std::optional<long long> readInteger(std::string_view text) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        // from_chars takes a minus but no plus, so the plus is stripped by hand and "+-5" has to
        // be turned away here.
        if (!text.empty() && text.front() == '-') return std::nullopt;
    }
    if (text.empty()) return std::nullopt;
    long long value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace tevu::helper
