/*
 * Looks up pages by key and unpacks them on demand. PageTable holds its entries and hash lists
 * unchanged after construction, and get hands the matching stream to brotli_unpack on each call
 * without caching the result. Entries hold views, so the memory behind their keys and streams must
 * outlive the table.
 */
#include "config/page_table.hpp"

#include <brotli/decode.h>

#include <memory>

namespace tevu {

PageTable::PageTable(std::vector<PageEntry> entries, std::vector<std::string> global_hashes,
                     std::map<std::string, std::vector<std::string>, std::less<>> page_hashes)
    : entries_(std::move(entries)), global_hashes_(std::move(global_hashes)), page_hashes_(std::move(page_hashes)) {}

std::optional<std::string> brotli_unpack(std::string_view packed) {
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!state) return std::nullopt;
    std::string out;
    const uint8_t* in = reinterpret_cast<const uint8_t*>(packed.data());
    size_t avail_in = packed.size();
    uint8_t buffer[16384];
    // The decoder advances in and avail_in itself, so each round resumes where the last one
    // stopped. An output of 40000 bytes arrives as 16384, 16384 and 7232.
    for (;;) {
        uint8_t* next_out = buffer;
        size_t avail_out = sizeof buffer;
        auto r = BrotliDecoderDecompressStream(state.get(), &avail_in, &in, &avail_out, &next_out, nullptr);
        out.append(reinterpret_cast<char*>(buffer), sizeof buffer - avail_out);
        // Bytes left over after the end of the stream make the whole input invalid.
        if (r == BROTLI_DECODER_RESULT_SUCCESS) return avail_in == 0 ? std::optional(std::move(out)) : std::nullopt;
        if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
        return std::nullopt;  // error, or the stream ended early
    }
}

std::optional<std::string> PageTable::get(std::string_view key) const {
    // The first entry with the key decides, even if its stream fails to unpack.
    for (const auto& e : entries_)
        if (e.key == key) return brotli_unpack(e.packed);
    return std::nullopt;
}

std::vector<std::string> PageTable::script_hashes(std::string_view page) const {
    std::vector<std::string> out = global_hashes_;
    if (auto it = page_hashes_.find(page); it != page_hashes_.end())
        out.insert(out.end(), it->second.begin(), it->second.end());
    return out;
}

}  // namespace tevu
