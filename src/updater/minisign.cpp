/*
 * Decodes minisign key and signature files and checks Ed25519 signatures with libsodium. Both
 * parsers undo two layers of Base64: the outer one gives a text file, the inner one the binary
 * lines in it, whose lengths are checked before fixed slices are copied out. Verification has two
 * halves: one ties the trusted comment to the signature, the other ties the signature to the
 * file's bytes. Each half compares the key identifiers itself, so it can be called alone.
 */
#include "updater/minisign.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/base64.hpp"
#include "platform/sodium_library.hpp"

namespace tevu::updater {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

// Lines of a minisign file; a final line feed is optional, carriage returns are dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
    // The views point into the caller's text, which has to outlive them.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto nl = text.find('\n');
        auto line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        // Reached when the last line has no line feed. "a\nb" and "a\nb\n" both give two lines; an
        // extra "\n" at the end would add an empty third one, and the callers' line counts would
        // refuse the file.
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return lines;
}

// Copies N bytes without looking at the size of from, so callers check the decoded length first.
template <size_t N>
void copy_bytes(std::array<uint8_t, N>& to, std::string_view from) {
    std::copy_n(reinterpret_cast<const uint8_t*>(from.data()), N, to.begin());
}

}  // namespace

Result<PublicKey> parse_public_key(std::string_view base64_file) {
    auto file = base64_decode(base64_file);
    if (!file) return fail("public key is not Base64: " + file.error());
    auto lines = lines_of(*file);
    if (lines.size() != 2 || !lines[0].starts_with(kUntrusted)) return fail("public key is not a minisign key file");
    auto raw = base64_decode(lines[1]);
    if (!raw) return fail("public key line is not Base64: " + raw.error());
    // 2 bytes of algorithm, 8 of key identifier and 32 of key make 42, so the slices at 2 and 10
    // below are in range.
    if (raw->size() != 42) return fail("public key line has the wrong length");
    if (raw->substr(0, 2) != "Ed") return fail("public key is not an Ed25519 key");
    PublicKey key;
    copy_bytes(key.key_id, std::string_view(*raw).substr(2, 8));
    copy_bytes(key.key, std::string_view(*raw).substr(10, 32));
    return key;
}

Result<Signature> parse_signature(std::string_view base64_file) {
    auto file = base64_decode(base64_file);
    if (!file) return fail("signature is not Base64: " + file.error());
    auto lines = lines_of(*file);
    if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
        return fail("signature is not a minisign signature file");
    auto raw = base64_decode(lines[1]);
    if (!raw) return fail("signature line is not Base64: " + raw.error());
    // The same layout with a 64-byte signature in place of the key: 2 + 8 + 64 = 74.
    if (raw->size() != 74) return fail("signature line has the wrong length");
    Signature sig;
    auto alg = raw->substr(0, 2);
    if (alg == "ED")
        sig.prehashed = true;
    else if (alg != "Ed")
        return fail("signature algorithm is not supported");
    copy_bytes(sig.key_id, std::string_view(*raw).substr(2, 8));
    copy_bytes(sig.signature, std::string_view(*raw).substr(10, 64));
    sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
    auto global = base64_decode(lines[3]);
    if (!global) return fail("global signature is not Base64: " + global.error());
    if (global->size() != 64) return fail("global signature has the wrong length");
    copy_bytes(sig.global_signature, *global);
    return sig;
}

Status verify_trusted_comment(const PublicKey& key, const Signature& sig) {
    auto sodium = platform::sodium_library();
    if (!sodium) return Error{sodium.error()};
    if (sig.key_id != key.key_id) return fail("signature was made with another key");
    // The signed message is the 64 raw signature bytes followed directly by the comment without
    // its prefix: a comment of 30 bytes makes a message of 94.
    std::string signed_text(reinterpret_cast<const char*>(sig.signature.data()), sig.signature.size());
    signed_text += sig.trusted_comment;
    if ((*sodium)->crypto_sign_verify_detached(sig.global_signature.data(),
                                               reinterpret_cast<const unsigned char*>(signed_text.data()),
                                               signed_text.size(), key.key.data()) != 0)
        return fail("trusted comment signature does not verify");
    return ok();
}

Status verify_file(const PublicKey& key, const Signature& sig, std::string_view bytes) {
    auto sodium = platform::sodium_library();
    if (!sodium) return Error{sodium.error()};
    if (sig.key_id != key.key_id) return fail("signature was made with another key");
    auto data = reinterpret_cast<const unsigned char*>(bytes.data());
    int rc;
    if (sig.prehashed) {
        // Unkeyed BLAKE2b at its full 64 bytes. The signature was made over a digest of that
        // length, so a shorter one would not verify.
        std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
        (*sodium)->crypto_generichash(digest.data(), digest.size(), data, bytes.size(), nullptr, 0);
        rc = (*sodium)->crypto_sign_verify_detached(sig.signature.data(), digest.data(), digest.size(), key.key.data());
    } else {
        rc = (*sodium)->crypto_sign_verify_detached(sig.signature.data(), data, bytes.size(), key.key.data());
    }
    if (rc != 0) return fail("signature does not verify");
    return ok();
}

Status verify_file_at(const PublicKey& key, const Signature& sig, const std::filesystem::path& file) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail("cannot read the download: " + std::string(std::strerror(errno)));
    struct stat info;
    // Opening a folder for reading succeeds too, so the type is checked on the descriptor, which
    // also gives the size to map.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return fail("the download is not a file");
    }
    // mmap refuses a length of zero, so an empty file is checked as an empty view.
    if (info.st_size == 0) {
        ::close(fd);
        return verify_file(key, sig, {});
    }
    void* map = ::mmap(nullptr, static_cast<size_t>(info.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    // Saved at once because close may overwrite errno. The mapping itself stays valid after the
    // descriptor is closed.
    const int map_error = errno;
    ::close(fd);
    if (map == MAP_FAILED) return fail("cannot read the download: " + std::string(std::strerror(map_error)));
    // The view is good only until munmap, so the check has to finish first.
    auto s = verify_file(key, sig, std::string_view(static_cast<const char*>(map), static_cast<size_t>(info.st_size)));
    ::munmap(map, static_cast<size_t>(info.st_size));
    return s;
}

Result<std::string> verify(const PublicKey& key, const Signature& sig, std::string_view bytes) {
    // The comment is handed back only after both checks pass; a failure of either returns its own
    // error instead.
    if (auto s = verify_trusted_comment(key, sig); !s) return Error{s.error()};
    if (auto s = verify_file(key, sig, bytes); !s) return Error{s.error()};
    return sig.trusted_comment;
}

}  // namespace tevu::updater
