#pragma once
// The application-wide authentication state: the one HTTP client of the service side
// and the session slot behind a fair lock. Every operation but make() blocks and is
// meant for worker threads.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "auth/fair_mutex.hpp"
#include "auth/keychain.hpp"
#include "auth/session.hpp"
#include "platform/http_client.hpp"
#include "platform/result.hpp"

namespace tevu::auth {

using SessionSlot = FairMutex<std::optional<Session>>;
using SessionGuard = SessionSlot::Guard;

struct Auth {
    // An empty slot and a client with a 30-second limit per request; the stored token
    // is not read yet. A client that cannot be built is a panic.
    static std::unique_ptr<Auth> make();
    static std::unique_ptr<Auth> make(Backend backend);

    std::unique_ptr<platform::HttpClient> client;
    Backend backend;
    SessionSlot session;

    // Told when the backend has refused the session's refresh token, on the thread that
    // found out and without the session lock.
    void when_refused(std::function<void()> tell);
    void tell_refused();

private:
    std::mutex tell_m_;
    std::function<void()> tell_;
};

// "Couldn’t reach quorvel — try again in a moment."
std::string sign_in_unreachable();

struct GrantFailure {
    std::string text;
    bool rejected;  // the backend refused (a status outside 2xx, 3xx and 5xx)
};

struct Granted {
    Session session;
    std::string keyring_error;  // why the refresh token could not be stored; empty when it was
};

// POST /auth/v1/token?grant_type=<grant_type>; a success stores the new refresh token.
std::variant<Granted, GrantFailure> token_grant(Auth& auth, std::string_view grant_type, const nlohmann::json& body);

struct SignedIn {
    std::string email;          // the account's address as the backend gave it
    std::string keyring_error;  // non-empty: the sign-in lasts only until the app quits
};

// Signs in (the address trimmed) and holds the new session.
Result<SignedIn> login(Auth& auth, std::string_view email, const std::string& password);

// An access token valid for more than a minute, restoring or refreshing the session
// under the lock when needed.
Result<std::string> valid_token(Auth& auth);

// Only ever called with the session lock held.
Status refresh_locked(Auth& auth, SessionGuard& guard, const std::string& refresh_token);

// The service refused this access token: when it is still the session's, the next
// valid_token refreshes. A token that another caller's refresh has already replaced
// forces nothing, so one expiry costs one refresh however many requests saw it.
void invalidate(Auth& auth, std::string_view refused_token);

// Drops the session and the stored token; nothing is sent to the backend.
void logout(Auth& auth);

struct SignInStatus {
    bool signed_in = false;
    std::string email;  // empty while the session could not be restored for want of network
};
// Signed in unless there is no session or the backend refused it; a session that cannot be
// refreshed right now counts as signed in.
SignInStatus status(Auth& auth);

}  // namespace tevu::auth
