#pragma once
// minisign key pairs and signatures made at test time with the minisign tool.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tevu::fakes {

// Runs a program found on PATH with fixed arguments; returns its exit status
// (-1 when it could not be started). Output goes to /dev/null unless asked for.
int run_program(const std::vector<std::string>& argv, std::string* out = nullptr);

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view bytes);

class MinisignKey {
public:
    // A fresh unencrypted key pair in dir (created when missing).
    explicit MinisignKey(std::filesystem::path dir);

    // Base64 of the whole public-key file: the configured form.
    std::string public_key_b64() const;
    // Base64 of the whole signature file: the manifest's form. Prehashed ("ED")
    // unless legacy ("Ed").
    std::string sign(std::string_view bytes, const std::string& trusted_comment, bool legacy = false) const;

private:
    std::filesystem::path dir_;
};

}  // namespace tevu::fakes
