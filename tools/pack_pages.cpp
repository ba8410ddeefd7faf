#include "tools/pack_pages.hpp"

#include <brotli/encode.h>
#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

namespace tevu::pack {
namespace fs = std::filesystem;

std::string script_hash_source(std::string_view text) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
    return "'sha256-" + std::string(b64) + "'";
}

namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// True when the tag text (between "<script" and ">") carries a src attribute.
bool has_src_attribute(std::string_view tag) {
    std::string t = lower(tag);
    for (size_t at = t.find("src"); at != std::string::npos; at = t.find("src", at + 1)) {
        bool starts = at == 0 || std::isspace(static_cast<unsigned char>(t[at - 1]));
        size_t after = at + 3;
        while (after < t.size() && std::isspace(static_cast<unsigned char>(t[after]))) ++after;
        if (starts && after < t.size() && t[after] == '=') return true;
    }
    return false;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

constexpr const char* kPartsList = "parts.txt";

// One name a line; blank lines and lines starting with '#' are for readers.
std::vector<std::string> listed_names(std::string_view text) {
    std::vector<std::string> names;
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.remove_suffix(1);
        if (!line.empty() && line.front() != '#') names.emplace_back(line);
    }
    return names;
}

}  // namespace

std::string join_parts(const fs::path& folder) {
    const fs::path list = folder / kPartsList;
    std::set<std::string> listed;
    std::string joined;
    for (const auto& name : listed_names(read_file(list))) {
        if (name.find('/') != std::string::npos || name == "." || name == ".." || name == kPartsList)
            throw std::runtime_error(list.string() + ": \"" + name + "\" is not a file of its folder");
        if (!listed.insert(name).second) throw std::runtime_error(list.string() + ": \"" + name + "\" is listed twice");
        joined += read_file(folder / name);
    }
    if (listed.empty()) throw std::runtime_error(list.string() + " lists no file");
    // A part left off the list would silently drop out of the served script.
    for (const auto& entry : fs::directory_iterator(folder)) {
        std::string name = entry.path().filename().string();
        if (name != kPartsList && !listed.contains(name))
            throw std::runtime_error(list.string() + " does not list \"" + name + "\"");
    }
    return joined;
}

std::vector<std::string> inline_scripts(std::string_view html) {
    std::vector<std::string> out;
    std::string low = lower(html);
    size_t pos = 0;
    while ((pos = low.find("<script", pos)) != std::string::npos) {
        size_t name_end = pos + 7;
        if (name_end < low.size() && low[name_end] != '>' && !std::isspace(static_cast<unsigned char>(low[name_end]))) {
            pos = name_end;
            continue;
        }
        size_t tag_end = low.find('>', name_end);
        if (tag_end == std::string::npos) break;
        size_t close = low.find("</script", tag_end + 1);
        if (close == std::string::npos) break;
        if (!has_src_attribute(html.substr(name_end, tag_end - name_end)))
            out.emplace_back(html.substr(tag_end + 1, close - tag_end - 1));
        pos = close + 8;
    }
    return out;
}

std::string brotli_pack(std::string_view bytes) {
    size_t size = BrotliEncoderMaxCompressedSize(bytes.size());
    if (size == 0) size = bytes.size() + 1024;
    std::string out(size, '\0');
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                               reinterpret_cast<const uint8_t*>(bytes.data()), &size,
                               reinterpret_cast<uint8_t*>(out.data())))
        throw std::runtime_error("brotli compression failed");
    out.resize(size);
    return out;
}

PackResult pack_dir(const fs::path& dir) {
    if (sodium_init() < 0) throw std::runtime_error("libsodium failed to initialise");
    PackResult result;
    std::map<std::string, std::string> raw;
    std::map<std::string, std::string> joined;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
        std::string key = "/" + fs::relative(it->path(), dir).generic_string();
        if (it->is_directory() && fs::exists(it->path() / kPartsList)) {
            joined[key + ".js"] = join_parts(it->path());
            it.disable_recursion_pending();
        } else if (it->is_regular_file()) {
            raw[key] = read_file(it->path());
        }
    }
    for (auto& [key, text] : joined)
        if (!raw.emplace(key, std::move(text)).second)
            throw std::runtime_error(key + " is both a file and a folder of parts");
    for (const auto& [key, bytes] : raw) {
        result.files.push_back({key, brotli_pack(bytes)});
        if (key.ends_with(".html")) {
            auto& list = result.page_hashes[key];
            for (const auto& script : inline_scripts(bytes)) list.push_back(script_hash_source(script));
        }
    }
    for (const char* global : {"/palette.js", "/shared.js"})
        if (auto it = raw.find(global); it != raw.end()) result.global_hashes.push_back(script_hash_source(it->second));
    return result;
}

namespace {

std::string cpp_string(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace

std::string emit_cpp(const PackResult& result) {
    std::ostringstream o;
    o << "// Generated by tevu-pack-pages from the pages folder. Do not edit.\n"
      << "#include \"config/page_table.hpp\"\n\nnamespace {\n";
    for (size_t i = 0; i < result.files.size(); ++i) {
        const auto& packed = result.files[i].packed;
        o << "const unsigned char entry" << i << "[" << std::max<size_t>(packed.size(), 1) << "] = {";
        for (size_t j = 0; j < packed.size(); ++j) {
            if (j % 24 == 0) o << "\n";
            o << static_cast<unsigned>(static_cast<unsigned char>(packed[j])) << ",";
        }
        o << "};\n";
    }
    o << "}  // namespace\n\nnamespace tevu {\n\nconst PageTable& embedded_pages() {\n"
      << "    static const PageTable table(\n        {\n";
    for (size_t i = 0; i < result.files.size(); ++i)
        o << "            {" << cpp_string(result.files[i].key)
          << ", std::string_view(reinterpret_cast<const char*>(entry" << i << "), " << result.files[i].packed.size()
          << ")},\n";
    o << "        },\n        {";
    for (const auto& h : result.global_hashes) o << cpp_string(h) << ", ";
    o << "},\n        {\n";
    for (const auto& [page, hashes] : result.page_hashes) {
        o << "            {" << cpp_string(page) << ", {";
        for (const auto& h : hashes) o << cpp_string(h) << ", ";
        o << "}},\n";
    }
    o << "        });\n    return table;\n}\n\n}  // namespace tevu\n";
    return o.str();
}

}  // namespace tevu::pack
