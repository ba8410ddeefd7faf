#pragma once
// Packs the pages folder into the embedded page table: one Brotli stream per served file
// and the script-hash lists the page server adds to each page's policy.
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tevu::pack {

struct PackedFile {
    std::string key;     // "/" + path inside the pages folder
    std::string packed;  // one Brotli stream
};

struct PackResult {
    std::vector<PackedFile> files;                                // sorted by key
    std::vector<std::string> global_hashes;                       // palette.js, then shared.js
    std::map<std::string, std::vector<std::string>> page_hashes;  // every HTML page
};

// "'sha256-" + Base64(SHA-256(text)) + "'".
std::string script_hash_source(std::string_view text);

// Text of every inline script element (no src attribute), in document order.
std::vector<std::string> inline_scripts(std::string_view html);

std::string brotli_pack(std::string_view bytes);

// A folder of the pages holding parts.txt is one script kept in parts: it is served as
// "<folder>.js", the files the list names joined in its order, and none of its files is
// served on its own. Throws std::runtime_error when the list names a file twice, names
// one outside the folder or that cannot be read, or leaves one of the folder's files out.
std::string join_parts(const std::filesystem::path& folder);

// Throws std::runtime_error when the folder cannot be read or packing fails.
PackResult pack_dir(const std::filesystem::path& dir);

// C++ source defining tevu::embedded_pages() over the packed result.
std::string emit_cpp(const PackResult& result);

}  // namespace tevu::pack
