#pragma once
// minisign public keys and signatures, verified with libsodium (Ed25519, BLAKE2b-512).
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace tevu::updater {

struct PublicKey {
    std::array<uint8_t, 8> key_id{};
    std::array<uint8_t, 32> key{};
};

struct Signature {
    bool prehashed = false;  // "ED": signs BLAKE2b-512 of the file; "Ed": the file itself
    std::array<uint8_t, 8> key_id{};
    std::array<uint8_t, 64> signature{};
    std::string trusted_comment;  // without its "trusted comment: " prefix
    std::array<uint8_t, 64> global_signature{};
};

// The configured form: Base64 of the whole public-key file (comment line, key line).
Result<PublicKey> parse_public_key(std::string_view base64_file);

// The manifest's form: Base64 of the whole signature file.
Result<Signature> parse_signature(std::string_view base64_file);

// Checks the key identifier and the global signature over signature and trusted
// comment; needs no file bytes, so it can run before a download.
Status verify_trusted_comment(const PublicKey& key, const Signature& sig);

// Checks the signature over the file's bytes (after verify_trusted_comment).
Status verify_file(const PublicKey& key, const Signature& sig, std::string_view bytes);

// The same over a file's contents, mapped rather than read into memory.
Status verify_file_at(const PublicKey& key, const Signature& sig, const std::filesystem::path& file);

// Both checks; on success the trusted comment, which the key holder vouches for.
Result<std::string> verify(const PublicKey& key, const Signature& sig, std::string_view bytes);

}  // namespace tevu::updater
