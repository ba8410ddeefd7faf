/*
 * Turns sign-in changes and reads on Auth into page answers; only login passes on an error.
 */
#include "api/commands.hpp"

namespace tevu::api {

CommandResult login(auth::Auth& auth, const std::string& email, const std::string& password) {
    auto signed_in = auth::login(auth, email, password);
    if (!signed_in) return fail(signed_in.error());
    PageJson answer = PageJson::object();
    answer["email"] = std::move(signed_in->email);
    // A keyring failure does not undo the sign-in: Auth already holds the session in memory.
    if (!signed_in->keyring_error.empty()) answer["keyring_error"] = std::move(signed_in->keyring_error);
    return answer;
}

CommandResult logout(auth::Auth& auth) {
    auth::logout(auth);
    return PageJson(nullptr);
}

CommandResult sign_out(auth::Auth& auth, const PaletteEmitter& emit_to_palette) {
    auth::logout(auth);
    // Sent last, once the session in memory is cleared.
    if (emit_to_palette) emit_to_palette("signed-out");
    return PageJson(nullptr);
}

CommandResult auth_status(auth::Auth& auth) {
    auto status = auth::status(auth);
    // Built as sorted JSON, so email comes before signed_in in the answer.
    return to_page_json({{"signed_in", status.signed_in}, {"email", status.email}});
}

CommandResult get_api_base() { return PageJson(auth::api_base()); }

}  // namespace tevu::api
