#pragma once
// How the service client joins the application: Auth as the first managed value and
// its page commands on the router.
#include <functional>

#include "lib/router.hpp"
#include "shell/state.hpp"

namespace tevu::api {

// Registers the one Auth (no session yet; the stored token is not read). A client
// that cannot be built panics, which ends start-up.
void manage_auth(shell::StateRegistry& state);

// Told of each successful sign-in, on the task that signed in, before the page hears of it.
using SignedIn = std::function<void(shell::Shell&)>;

// login, logout, sign_out, auth_status, api_request, transcribe, sb_select, get_api_base.
void register_commands(app::Router& router, SignedIn after_sign_in = {});

// From now on a session refused by the backend, whichever request found out, sends
// "session-ended" through the palette.
void tell_palette_when_refused(shell::Shell& app);

}  // namespace tevu::api
