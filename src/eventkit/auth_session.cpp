/*
 * Forwards a sync run's calls to the shared Auth and remembers the last token handed out, so that
 * invalidate names that one.
 */
#include "eventkit/auth_session.hpp"

#include "auth/keychain.hpp"

namespace tevu::eventkit {

std::string AuthSession::api_base() { return auth::api_base(); }

Result<std::string> AuthSession::valid_token() {
    auto token = auth::valid_token(auth_);
    if (token) sent_ = *token;
    return token;
}

void AuthSession::invalidate() { auth::invalidate(auth_, sent_); }

std::string AuthSession::owner_email() {
    // The guard holds the lock until the email is copied, so this call can wait behind a token
    // refresh.
    auto session = auth_.session.lock();
    return *session ? (*session)->email : std::string();
}

platform::HttpOutcome AuthSession::send(const platform::HttpRequest& request) { return auth_.client->send(request); }

std::unique_ptr<SyncSession> session_of_app(shell::Shell& app) {
    return std::make_unique<AuthSession>(app.state().get<auth::Auth>());
}

}  // namespace tevu::eventkit
