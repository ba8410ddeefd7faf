#pragma once
// The service client's page commands: thin entry points over the session manager and
// the HTTP client. All but get_api_base block and run on worker threads.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "api/service.hpp"
#include "auth/auth.hpp"

namespace tevu::api {

// {"email": the account's address as the backend gave it, and "keyring_error" when the
// system keyring could not keep the session: why}, or the sign-in error.
CommandResult login(auth::Auth& auth, const std::string& email, const std::string& password);

// null; never fails.
CommandResult logout(auth::Auth& auth);

// Emits an event through the window "palette" when that window exists; a failed
// emission is ignored. Supplied by the shell.
using PaletteEmitter = std::function<void(std::string_view event)>;

// Signs out, then sends "signed-out" through the palette; null, never fails.
CommandResult sign_out(auth::Auth& auth, const PaletteEmitter& emit_to_palette);

// {"email", "signed_in"}; never fails.
CommandResult auth_status(auth::Auth& auth);

// The service base URL as a string; never fails.
CommandResult get_api_base();

// {"status", "body"} for any HTTP status.
CommandResult api_request(auth::Auth& auth, const std::string& method, const std::string& path,
                          const std::optional<nlohmann::json>& body);

// Uploads the recording as the one form part "audio"; {"status", "body"}.
CommandResult transcribe(auth::Auth& auth, const std::string& audio_b64, const std::string& mime,
                         const std::string& filename, const std::optional<std::string>& purpose);

// The JSON of a 2xx answer from the backend's REST interface.
CommandResult sb_select(auth::Auth& auth, const std::string& query);

}  // namespace tevu::api
