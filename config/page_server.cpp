/*
 * Turns a request path into a response from the page table and, for HTML, builds the policy that
 * belongs to that very body. serve_page normalises the path, tries candidate keys until one
 * unpacks, and then returns the bytes unchanged or completes the page. For a page,
 * complete_directive writes nonces into the text and the same nonces into the parsed policy, so
 * body and header match only when taken from one call. The code here keeps no state between
 * requests.
 */
#include "config/page_server.hpp"

#include <algorithm>
#include <cstdint>

#include "config/config.hpp"
#include "platform/sodium_library.hpp"
#include "platform/text.hpp"

namespace tevu {

const std::string* PageResponse::header(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (k == name) return &v;
    return nullptr;
}

// Decodes to raw bytes first and repairs UTF-8 only at the end, because one character may be
// spread over several escapes. "%4a" becomes 4 * 16 + 10 = 74, the letter J. A percent sign
// without two hex digits after it, as in "100%", is kept literally.
std::string percent_decode_lossy(std::string_view path) {
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string bytes;
    for (size_t i = 0; i < path.size(); ++i) {
        if (path[i] == '%' && i + 2 < path.size() && hex(path[i + 1]) >= 0 && hex(path[i + 2]) >= 0) {
            bytes += static_cast<char>(hex(path[i + 1]) * 16 + hex(path[i + 2]));
            i += 2;
        } else {
            bytes += path[i];
        }
    }
    return platform::utf8_lossy(bytes);
}

// The suffix decides first and is compared case-sensitively, so "A.PNG" falls through to the UTF-8
// test. ".woff" cannot catch a ".woff2" name, as the whole ending must match, so the order of the
// table does not matter.
std::string content_type_for(std::string_view name, std::string_view bytes) {
    struct Kind {
        std::string_view ext, type;
    };
    static constexpr Kind kinds[] = {
        {".html", "text/html"}, {".js", "text/javascript"},    {".mjs", "text/javascript"},
        {".css", "text/css"},   {".json", "application/json"}, {".svg", "image/svg+xml"},
        {".png", "image/png"},  {".ico", "image/x-icon"},      {".ttf", "font/ttf"},
        {".otf", "font/otf"},   {".woff", "font/woff"},        {".woff2", "font/woff2"},
        {".txt", "text/plain"}, {".wav", "audio/wav"},
    };
    for (const auto& k : kinds)
        if (name.ends_with(k.ext)) return std::string(k.type);
    // Unknown names: text if it reads as UTF-8, bytes otherwise.
    return platform::is_valid_utf8(bytes) ? "text/plain" : "application/octet-stream";
}

namespace {

// serve_page has opened the library before any page needs a nonce.
uint64_t random_u64() {
    uint64_t n;
    (*platform::sodium_library())->randombytes_buf(&n, sizeof n);
    return n;
}

// Replaces each placeholder occurrence with a fresh nonce, then adds the nonce and
// hash sources to the directive.
void complete_directive(Csp& csp, std::string_view name, std::string& page, std::string_view placeholder,
                        const std::vector<std::string>& hashes) {
    std::vector<std::string> nonces;
    for (size_t at = page.find(placeholder); at != std::string::npos; at = page.find(placeholder, at)) {
        std::string nonce = std::to_string(random_u64());
        page.replace(at, placeholder.size(), nonce);
        // Continue behind the inserted nonce. The length has to be read before the string is moved
        // into the list.
        at += nonce.size();
        nonces.push_back(std::move(nonce));
    }
    // With nothing to add, the policy stays as parsed and a missing directive is not created.
    if (nonces.empty() && hashes.empty()) return;
    auto it = std::find_if(csp.begin(), csp.end(), [&](const CspDirective& d) { return d.name == name; });
    // insert may move the elements, so the iterator it returns replaces the old one.
    if (it == csp.end()) it = csp.insert(csp.end(), CspDirective{std::string(name), {}});
    auto& sources = it->sources;
    if (std::find(sources.begin(), sources.end(), "'self'") == sources.end()) sources.push_back("'self'");
    for (const auto& n : nonces) sources.push_back("'nonce-" + n + "'");
    // Hashes are appended verbatim, so the table must hold them already in the form of policy
    // sources.
    sources.insert(sources.end(), hashes.begin(), hashes.end());
}

}  // namespace

PageResponse serve_page(const PageTable& table, std::string_view policy, std::string_view raw_path,
                        std::string_view origin) {
    // Checked before anything else because random_u64 dereferences the library unconditionally.
    // Every request then gets a 500, even one for a file that needs no nonce.
    if (!platform::sodium_library()) return {500, "text/plain", {}, "random source unavailable"};
    if (raw_path.ends_with('/')) raw_path.remove_suffix(1);
    std::string path = percent_decode_lossy(raw_path);
    if (path.empty())
        path = "index.html";
    else if (path.front() == '/')
        path.erase(0, 1);

    std::string found_name;
    std::optional<std::string> bytes;
    // For "/docs/" the path is now "docs", and the keys tried are "/docs", "/docs.html",
    // "/docs/index.html" and "/index.html". An unknown path therefore yields the start page with
    // status 200. An entry that does not unpack counts as absent, and the search goes on.
    for (const std::string& candidate : {path, path + ".html", path + "/index.html", std::string("index.html")}) {
        if ((bytes = table.get("/" + candidate))) {
            found_name = candidate;
            break;
        }
    }
    PageResponse r;
    r.headers.emplace_back("Access-Control-Allow-Origin", std::string(origin));
    if (!bytes) {
        r.status = 500;
        r.content_type = "text/plain";
        r.body = "asset not found: " + path;
        return r;
    }
    r.content_type = content_type_for(found_name, *bytes);
    if (found_name.ends_with(".html")) {
        std::string page = platform::utf8_lossy(*bytes);
        Csp csp = csp_parse(policy);
        // Hashes are looked up by the name that was found, not the one requested, so a fallback
        // page gets its own list.
        auto hashes = table.script_hashes("/" + found_name);
        complete_directive(csp, "script-src", page, kScriptNoncePlaceholder, hashes);
        complete_directive(csp, "style-src", page, kStyleNoncePlaceholder, {});
        r.headers.emplace_back("Content-Security-Policy", csp_to_string(csp));
        // The page may be moved out only after both directives have replaced their placeholders in
        // it.
        r.body = std::move(page);
    } else {
        r.body = std::move(*bytes);
    }
    return r;
}

}  // namespace tevu
