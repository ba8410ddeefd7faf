#pragma once
// The embedded page table: every file of the pages folder as one Brotli stream,
// with the script-hash lists the page server adds to each page's policy.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tevu {

struct PageEntry {
    std::string_view key;     // "/" + path inside the pages folder
    std::string_view packed;  // Brotli stream
};

class PageTable {
public:
    PageTable(std::vector<PageEntry> entries, std::vector<std::string> global_hashes,
              std::map<std::string, std::vector<std::string>, std::less<>> page_hashes);

    // Unpacked bytes; nothing when the key is unknown or its stream does not unpack.
    std::optional<std::string> get(std::string_view key) const;
    const std::vector<PageEntry>& list() const { return entries_; }
    // The global list, then the page's own (nothing more when it has none).
    std::vector<std::string> script_hashes(std::string_view page) const;

private:
    std::vector<PageEntry> entries_;
    std::vector<std::string> global_hashes_;
    std::map<std::string, std::vector<std::string>, std::less<>> page_hashes_;
};

// The table compiled from ui/ at build time.
const PageTable& embedded_pages();

std::optional<std::string> brotli_unpack(std::string_view packed);

}  // namespace tevu
