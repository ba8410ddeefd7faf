#pragma once
// Answers the windows' requests under the application's page origin from the
// embedded page table, completing the page security policy per HTML page.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/page_table.hpp"

namespace tevu {

// Placeholders the pages carry in their inline elements' nonce attribute.
inline constexpr std::string_view kStyleNoncePlaceholder = "__TEVU_STYLE_NONCE__";
inline constexpr std::string_view kScriptNoncePlaceholder = "__TEVU_SCRIPT_NONCE__";

struct PageResponse {
    int status = 200;
    std::string content_type;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    const std::string* header(std::string_view name) const;
};

// path: the request address's path (no origin, query or fragment), still escaped.
// origin: the requesting window's page origin.
PageResponse serve_page(const PageTable& table, std::string_view policy, std::string_view path,
                        std::string_view origin);

// Percent escapes decoded; invalid UTF-8 replaced by U+FFFD.
std::string percent_decode_lossy(std::string_view path);
std::string content_type_for(std::string_view name, std::string_view bytes);

}  // namespace tevu
