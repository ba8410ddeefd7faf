/*
 * Parses, prints and orders semantic versions. SemVer::parse cuts the text from the back, build
 * first, then pre-release, then the three core numbers, and checks each piece with the helpers
 * above it. The ordering relies on what parse guarantees, namely that numeric pre-release
 * identifiers have no leading zeros.
 */
#include "config/semver.hpp"

#include <algorithm>
#include <charconv>
#include <tuple>

namespace tevu {
namespace {

bool is_numeric(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_ident(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    });
}

// Refuses leading zeros, so "0" passes and "01" does not, and also values that overflow 64 bits.
std::optional<uint64_t> number(std::string_view s) {
    if (!is_numeric(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
    uint64_t v = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
    return v;
}

// Keeps empty parts: "1..2" gives three, and an empty text gives one empty part. That is how parse
// comes to reject "1.0.0-" and doubled dots.
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (size_t i = 0; i <= s.size(); ++i)
        if (i == s.size() || s[i] == sep) {
            parts.push_back(s.substr(start, i - start));
            start = i + 1;
        }
    return parts;
}

}  // namespace

std::optional<SemVer> SemVer::parse(std::string_view text) {
    SemVer v;
    // The build part goes first because it may contain dashes: in "1.0.0+a-b" the dash starts no
    // pre-release. Its identifiers may have leading zeros.
    if (auto plus = text.find('+'); plus != std::string_view::npos) {
        v.build = std::string(text.substr(plus + 1));
        for (auto id : split(v.build, '.'))
            if (!is_ident(id)) return std::nullopt;
        text = text.substr(0, plus);
    }
    // Only the first dash separates, so "1.0.0-a-b" has the single identifier "a-b".
    if (auto dash = text.find('-'); dash != std::string_view::npos) {
        for (auto id : split(text.substr(dash + 1), '.')) {
            if (!is_ident(id) || (is_numeric(id) && !number(id))) return std::nullopt;
            v.pre.emplace_back(id);
        }
        text = text.substr(0, dash);
    }
    auto core = split(text, '.');
    if (core.size() != 3) return std::nullopt;
    auto ma = number(core[0]), mi = number(core[1]), pa = number(core[2]);
    if (!ma || !mi || !pa) return std::nullopt;
    v.major = *ma;
    v.minor = *mi;
    v.patch = *pa;
    return v;
}

std::string SemVer::to_string() const {
    std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    for (size_t i = 0; i < pre.size(); ++i) s += (i ? "." : "-") + pre[i];
    if (!build.empty()) s += "+" + build;
    return s;
}

std::strong_ordering operator<=>(const SemVer& a, const SemVer& b) {
    if (auto c = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch); c != 0) return c;
    // The operands are swapped on purpose. For 1.0.0 against 1.0.0-rc.1 this compares 2 with 0,
    // making the release greater; two releases compare equal.
    if (a.pre.empty() || b.pre.empty()) return b.pre.size() <=> a.pre.size();  // release > pre-release
    for (size_t i = 0; i < std::min(a.pre.size(), b.pre.size()); ++i) {
        const auto &x = a.pre[i], &y = b.pre[i];
        bool xn = is_numeric(x), yn = is_numeric(y);
        if (xn && yn) {
            // Comparing length before text orders digits by value without converting them: "9" is
            // below "10", though plain text order says otherwise.
            if (auto c = x.size() <=> y.size(); c != 0) return c;  // no leading zeros: longer is larger
            if (auto c = x <=> y; c != 0) return c;
        } else if (xn != yn) {
            // A numeric identifier ranks below one with letters or dashes.
            return xn ? std::strong_ordering::less : std::strong_ordering::greater;
        } else if (auto c = x <=> y; c != 0) {
            return c;
        }
    }
    // All shared identifiers are equal, so the longer list wins: "alpha" is below "alpha.1".
    return a.pre.size() <=> b.pre.size();
}

}  // namespace tevu
