/*
 * The refresh token is read, written and removed through keychain_entry, so one service and
 * account pair names the item for all three. They differ in what becomes of a failure: a load
 * turns it into an empty optional, a save logs and returns it, a delete drops it. The rest picks
 * base URLs from the environment or from build constants.
 */
#include "auth/keychain.hpp"

#include <cstdlib>

#include "config/config.hpp"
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
        platform::write_error_line("tevu: keyring unavailable (" + entry.error() + ")");
        return fail(entry.error());
    }
    // The label is what the keyring's own tools show; the attributes find the item.
    auto written = entry->write(refresh_token, "Keeps you signed in to " + std::string(BRAND) + " on this computer");
    if (!written)
        platform::write_error_line("tevu: keyring write failed (" + written.error() + ") — sign-in won't persist");
    return written;
}

void keychain_delete() {
    auto entry = keychain_entry();
    if (!entry) return;
    (void)entry->remove();
}

std::string api_base() {
    const char* value = std::getenv("TEVU_API_URL");
    // The null test comes first because getenv gives null for an unset name, which must not reach
    // the UTF-8 check.
    if (value && platform::is_valid_utf8(value)) return value;
    return build::kDefaultApiUrl;
}

Backend built_in_backend() { return {build::kBackendUrl, build::kPublishableKey}; }

}  // namespace tevu::auth
