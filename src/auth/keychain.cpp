#include "auth/keychain.hpp"

#include <cstdlib>

#include "generated/build_settings.hpp"
#include "platform/files.hpp"
#include "platform/text.hpp"

namespace tevu::auth {

Result<platform::SecretItem> keychain_entry() { return platform::SecretItem::open(kKeychainService, kKeychainAccount); }

std::optional<std::string> keychain_load() {
    auto entry = keychain_entry();
    if (!entry) return std::nullopt;
    auto token = entry->read();
    if (!token) return std::nullopt;
    return std::move(*token);
}

Status keychain_save(const std::string& refresh_token) {
    auto entry = keychain_entry();
    if (!entry) {
        platform::write_error_line("tevu: keychain unavailable (" + entry.error() + ")");
        return fail(entry.error());
    }
    auto written = entry->write(refresh_token, std::string(kKeychainService) + " " + kKeychainAccount);
    if (!written)
        platform::write_error_line("tevu: keychain write failed (" + written.error() + ") — sign-in won't persist");
    return written;
}

void keychain_delete() {
    auto entry = keychain_entry();
    if (!entry) return;
    (void)entry->remove();
}

std::string api_base() {
    const char* value = std::getenv("TEVU_API_URL");
    if (value && platform::is_valid_utf8(value)) return value;
    return build::kDefaultApiUrl;
}

Backend built_in_backend() { return {build::kBackendUrl, build::kPublishableKey}; }

}  // namespace tevu::auth
