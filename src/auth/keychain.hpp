#pragma once
// The stored refresh token (one Secret Service item) and the service base URL. Plain
// functions without state: every call opens the item or reads the environment afresh,
// and none of them fails towards its caller.
#include <optional>
#include <string>

#include "platform/result.hpp"
#include "platform/secret_store.hpp"

namespace tevu::auth {

inline constexpr const char* kKeychainService = "com.tevu.desktop";
inline constexpr const char* kKeychainAccount = "supabase-refresh-token";

// The item's handle; the store itself is first asked by the call that follows.
Result<platform::SecretItem> keychain_entry();

// The stored refresh token; nothing when there is none or it cannot be read.
std::optional<std::string> keychain_load();

// Creates the item or replaces its token. A failure writes its line to standard error
// and comes back as the keyring's own text, for the user to be told.
Status keychain_save(const std::string& refresh_token);

// Removes the item; every error, a missing item included, is ignored.
void keychain_delete();

// TEVU_API_URL when set and valid UTF-8 (unchanged, even empty); else the built-in
// default service base URL.
std::string api_base();

// The backend project (token grants and data queries). Built-in values; tests point
// an Auth at a fake instead.
struct Backend {
    std::string base_url;  // no trailing slash
    std::string publishable_key;
};
Backend built_in_backend();

}  // namespace tevu::auth
