#pragma once
// The product's pages with one script more on the palette page, loaded after the page's own
// scripts: a test app's probe or driver. Made once; the table lives as long as the program.
#include <map>
#include <string>
#include <vector>

#include "config/page_table.hpp"
#include "tools/pack_pages.hpp"

namespace tevu::test {

inline const PageTable& palette_with_script(const std::string& name, const std::string& script) {
    static std::string palette, packed = pack::brotli_pack(script), key = "/" + name;
    static PageTable table = [&] {
        const PageTable& product = embedded_pages();
        std::string html = product.get("/palette.html").value_or("");
        const size_t end = html.rfind("</body>");
        html.insert(end == std::string::npos ? html.size() : end, "<script src=\"" + name + "\"></script>\n");
        palette = pack::brotli_pack(html);
        std::vector<PageEntry> entries;
        std::map<std::string, std::vector<std::string>, std::less<>> hashes;
        for (const auto& e : product.list()) {
            hashes[std::string(e.key)] = product.script_hashes(e.key);
            if (e.key != "/palette.html") entries.push_back(e);
        }
        entries.push_back({"/palette.html", palette});
        entries.push_back({key, packed});
        return PageTable(entries, {}, hashes);
    }();
    return table;
}

}  // namespace tevu::test
