/*
 * Binds the page commands to router names: a handler reads its arguments from the call, runs the
 * command, on the one Auth in the application state where it needs it, and converts the ordered
 * answer to plain JSON. manage_auth has to run before those handlers and before
 * tell_palette_when_refused, since both look Auth up in that state.
 */
#include "api/routes.hpp"

#include "api/commands.hpp"
#include "lib/receipts.hpp"

namespace tevu::api {

void manage_auth(shell::StateRegistry& state) { state.manage(std::shared_ptr<auth::Auth>(auth::Auth::make())); }

void tell_palette_when_refused(shell::Shell& app) {
    // The callback keeps a reference to app, so app must outlive its use. Auth holds one such
    // callback; setting another replaces it.
    app.state().get<auth::Auth>().when_refused([&app] { app::emit_while_palette(app, "session-ended"); });
}

namespace {

using nlohmann::json;

// The router carries plain JSON values.
Result<json> routed(CommandResult result) {
    if (!result) return fail(result.error());
    // The plain type sorts members by name, so an answer built as status, body becomes body,
    // status.
    return json(*result);
}

auth::Auth& auth_of(app::Call& c) { return c.app.state().get<auth::Auth>(); }

}  // namespace

void register_commands(app::Router& router, SignedIn after_sign_in) {
    router.handle("login", [after_sign_in = std::move(after_sign_in)](app::Call& c) {
        auto signed_in = api::login(auth_of(c), c.args.string("email"), c.args.string("password"));
        // Runs also when the keyring could not keep the session, since login counts that as
        // success. An empty hook is skipped.
        if (signed_in && after_sign_in) after_sign_in(c.app);
        return routed(std::move(signed_in));
    });
    router.handle("logout", [](app::Call& c) { return routed(api::logout(auth_of(c))); });
    router.handle("sign_out", [](app::Call& c) {
        shell::Shell& app = c.app;
        return routed(
            api::sign_out(auth_of(c), [&app](std::string_view event) { app::emit_while_palette(app, event); }));
    });
    router.handle("auth_status", [](app::Call& c) { return routed(api::auth_status(auth_of(c))); });
    router.handle("get_api_base", [](app::Call&) { return routed(api::get_api_base()); });
    router.handle("api_request", [](app::Call& c) {
        return routed(
            api::api_request(auth_of(c), c.args.string("method"), c.args.string("path"), c.args.optional_any("body")));
    });
    router.handle("transcribe", [](app::Call& c) {
        return routed(api::transcribe(auth_of(c), c.args.string("audioB64"), c.args.string("mime"),
                                      c.args.string("filename"), c.args.optional_string("purpose")));
    });
    router.handle("sb_select", [](app::Call& c) { return routed(api::sb_select(auth_of(c), c.args.string("query"))); });
}

}  // namespace tevu::api
