/*
 * Turns capabilities into a grant list and answers from it whether a calling page may run an
 * operation or command. resolve_grants checks patterns and permissions, then files one set of
 * entries under each granted operation's full name. At call time AccessAuthority classifies the
 * caller's address as local or remote, looks the operation up by name and tests the entries
 * against the caller's origin, webview and window. An operation with no matching entry is refused.
 * Schemes and origins compare without regard to case, while patterns match case-sensitively.
 */
#include "config/capability.hpp"

#include <fnmatch.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "config/config.hpp"

namespace tevu {

namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// The scheme of an absolute address, lower-cased; empty when it has none.
std::string scheme_of(std::string_view url) {
    size_t colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(url[0]))) return {};
    for (size_t i = 1; i < colon; ++i) {
        unsigned char c = static_cast<unsigned char>(url[i]);
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return {};
    }
    return lower(url.substr(0, colon));
}

// "scheme://authority" of an address, lower-cased; empty when it has no authority.
std::string origin_of(std::string_view url) {
    std::string scheme = scheme_of(url);
    if (scheme.empty()) return {};
    std::string_view rest = url.substr(scheme.size() + 1);
    if (!rest.starts_with("//")) return {};
    rest.remove_prefix(2);
    size_t end = rest.find_first_of("/?#");
    return scheme + "://" + lower(rest.substr(0, end == std::string_view::npos ? rest.size() : end));
}

void require_patterns(const Capability& c, const std::vector<std::string>& patterns, const char* what) {
    for (const auto& p : patterns)
        if (!valid_pattern(p))
            throw std::runtime_error("capability " + c.identifier + ": invalid " + what + " pattern \"" + p + "\"");
}

bool any_matches(const std::vector<std::string>& patterns, std::string_view text) {
    return std::any_of(patterns.begin(), patterns.end(),
                       [&](const std::string& p) { return pattern_matches(p, text); });
}

}  // namespace

std::vector<OperationFamily> shell_operation_families() {
    return {
        // Listening covers the window's focus-change subscription, which is an event.
        {"event", {"listen", "unlisten"}, {"listen", "unlisten"}},
        // Moving, showing, hiding and closing windows stay with the native side.
        {"window", {"is_visible", "set_focus", "set_size"}, {"is_visible"}},
    };
}

// The labels hold no wildcards, so each matches one exact window label. With no remote addresses
// listed, a remote page gets nothing from this capability. set_size and set_focus need their own
// permissions because the window family's default set leaves them out.
Capability page_capability() {
    Capability c;
    c.identifier = "pages";
    c.windows = {"dropdown", "overlay", "palette", "settings", "toast"};
    c.local_pages = true;
    c.permissions = {Permission::defaults(), Permission::allow("window.set_size"),
                     Permission::allow("window.set_focus"), Permission::allow("window.is_visible")};
    return c;
}

bool valid_pattern(std::string_view pattern) {
    if (pattern.empty()) return false;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '\\') {
            if (++i == pattern.size()) return false;  // escapes nothing
            continue;
        }
        if (pattern[i] != '[') continue;
        // A bracket expression: an optional '!', then at least one character before
        // the closing ']'.
        size_t j = i + 1;
        if (j < pattern.size() && pattern[j] == '!') ++j;
        // A ']' straight after the opening is a literal member, so "[]" is unclosed and invalid
        // while "[]a]" is valid.
        if (j < pattern.size() && pattern[j] == ']') ++j;
        while (j < pattern.size() && pattern[j] != ']') ++j;
        if (j >= pattern.size()) return false;
        i = j;
    }
    return true;
}

bool pattern_matches(std::string_view pattern, std::string_view text) {
    // fnmatch needs null-terminated strings, which a string_view doesn't promise, hence the
    // copies. With no flags set, '*' also crosses '/', so an address pattern ending in '*' covers
    // deeper paths too.
    return fnmatch(std::string(pattern).c_str(), std::string(text).c_str(), 0) == 0;
}

GrantList resolve_grants(const std::vector<Capability>& capabilities, const std::vector<OperationFamily>& families) {
    GrantList list;
    auto known = [&](std::string_view full) {
        for (const auto& f : families)
            for (const auto& op : f.operations)
                if (full == f.name + "." + op) return true;
        return false;
    };
    for (const auto& c : capabilities) {
        require_patterns(c, c.windows, "window");
        require_patterns(c, c.webviews, "webview");
        require_patterns(c, c.remote_urls, "address");
        std::vector<GrantEntry> entries;
        if (c.local_pages) entries.push_back({OriginKind::Local, "", c.windows, c.webviews});
        for (const auto& url : c.remote_urls) entries.push_back({OriginKind::Remote, url, c.windows, c.webviews});
        auto grant = [&](const std::string& full) {
            // Repeated grants append rather than replace. In the built-in capability
            // window.is_visible comes from both the defaults and its own permission, so it holds
            // two equal entries; the answer is the same because matches stops at the first hit.
            auto& slot = list.granted[full];
            slot.insert(slot.end(), entries.begin(), entries.end());
        };
        for (const auto& p : c.permissions) {
            if (p.kind == Permission::Kind::Defaults) {
                for (const auto& f : families)
                    for (const auto& op : f.default_set) grant(f.name + "." + op);
            } else {
                if (!known(p.operation))
                    throw std::runtime_error("capability " + c.identifier + ": no operation named " + p.operation);
                grant(p.operation);
            }
        }
    }
    return list;
}

// page_origin must be just scheme and authority: origin_of cuts an address at the first '/' after
// the authority, so an origin given with a trailing slash would never match.
AccessAuthority::AccessAuthority(GrantList grants, std::vector<OperationFamily> families, std::string page_origin,
                                 std::vector<std::string> page_schemes)
    : grants_(std::move(grants)), families_(std::move(families)), page_origin_(lower(page_origin)) {
    for (auto& s : page_schemes) page_schemes_.push_back(lower(s));
}

bool AccessAuthority::is_local(std::string_view url) const {
    std::string scheme = scheme_of(url);
    if (scheme.empty()) return false;
    if (std::find(page_schemes_.begin(), page_schemes_.end(), scheme) != page_schemes_.end()) return true;
    // The empty check matters because origin_of returns an empty string for an address with no
    // authority, which would otherwise equal an unset page origin and count as local.
    return !page_origin_.empty() && origin_of(url) == page_origin_;
}

bool AccessAuthority::matches(const std::vector<GrantEntry>& entries, const Caller& caller, bool local) const {
    for (const auto& e : entries) {
        // The two kinds of entry don't stand in for each other: a remote entry with the pattern
        // "*" still doesn't admit a local page.
        bool origin = local ? e.origin == OriginKind::Local
                            : e.origin == OriginKind::Remote && pattern_matches(e.url_pattern, caller.url);
        if (!origin) continue;
        // Either list is enough, and an empty list matches nothing. The built-in capability names
        // no webviews, so its pages pass by window label alone.
        if (any_matches(e.webviews, caller.webview) || any_matches(e.windows, caller.window)) return true;
    }
    return false;
}

bool AccessAuthority::allows_operation(std::string_view operation, const Caller& caller) const {
    bool local = is_local(caller.url);
    // Denials are tested first, so one matching denied entry outweighs any number of grants.
    if (auto d = grants_.denied.find(operation); d != grants_.denied.end() && matches(d->second, caller, local))
        return false;
    auto g = grants_.granted.find(operation);
    return g != grants_.granted.end() && matches(g->second, caller, local);
}

bool AccessAuthority::allows_command(std::string_view command, const Caller& caller) const {
    if (!grants_.commands_checked && is_local(caller.url)) return true;
    return allows_operation(command, caller);
}

AccessAuthority page_access_authority() {
    auto families = shell_operation_families();
    // Grants are resolved while families is still intact; the next statement moves it into the
    // authority.
    GrantList grants = resolve_grants({page_capability()}, families);
    return AccessAuthority(std::move(grants), std::move(families), std::string(kPageOrigin),
                           {std::string(kPageScheme)});
}

}  // namespace tevu
