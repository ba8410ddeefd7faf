#include "auth/auth.hpp"

#include <chrono>

#include "config/config.hpp"
#include "platform/files.hpp"
#include "platform/text.hpp"

namespace tevu::auth {

std::unique_ptr<Auth> Auth::make() { return make(built_in_backend()); }

std::unique_ptr<Auth> Auth::make(Backend backend) {
    auto auth = std::make_unique<Auth>();
    auth->client = platform::HttpClient::create(std::chrono::seconds(30));
    auth->backend = std::move(backend);
    return auth;
}

void Auth::when_refused(std::function<void()> tell) {
    std::lock_guard lock(tell_m_);
    tell_ = std::move(tell);
}

void Auth::tell_refused() {
    std::function<void()> tell;
    {
        std::lock_guard lock(tell_m_);
        tell = tell_;
    }
    if (tell) tell();
}

std::string sign_in_unreachable() { return "Couldn’t reach " + std::string(BRAND) + " — try again in a moment."; }

namespace {

// The error of a refresh the backend refused; the session is gone.
constexpr std::string_view kRefusedPrefix = "signed out — ";

// A grant is a POST and is not redirected: a 3xx came from whatever stands between the
// app and the backend (a captive portal, a proxy's sign-on page), not from the backend.
bool redirected(int status) { return status >= 300 && status <= 399; }

GrantFailure refused(int status, std::string_view text) {
    std::string reason = "sign-in failed (" + platform::status_text(status) + ")";
    if (auto e = read_gotrue_error(text)) {
        if (e->error_description)
            reason = *e->error_description;
        else if (e->msg)
            reason = *e->msg;
        else if (e->message)
            reason = *e->message;
    }
    return {std::move(reason), !redirected(status) && (status < 500 || status > 599)};
}

// A grant that got no usable answer: the cause goes to standard error, the user gets
// the sentence.
Error unreachable(const GrantFailure& failure) {
    platform::write_error_line("tevu: sign-in network error — " + failure.text);
    return fail(sign_in_unreachable());
}

}  // namespace

std::variant<Granted, GrantFailure> token_grant(Auth& auth, std::string_view grant_type, const nlohmann::json& body) {
    platform::HttpRequest request;
    request.method = "POST";
    request.url = auth.backend.base_url + "/auth/v1/token?grant_type=" + std::string(grant_type);
    request.headers = {{"apikey", auth.backend.publishable_key}, {"Content-Type", "application/json"}};
    request.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);

    auto outcome = auth.client->send(request);
    if (auto* failure = std::get_if<platform::HttpFailure>(&outcome)) return GrantFailure{failure->description, false};
    const auto& response = std::get<platform::HttpResponse>(outcome);
    if (response.status < 200 || response.status > 299) return refused(response.status, response.text);

    auto answer = read_gotrue_session(response.text);
    if (!answer) return GrantFailure{"unexpected auth response: " + answer.error(), false};
    Granted granted{session_from(std::move(*answer), platform::unix_seconds()), {}};
    if (auto saved = keychain_save(granted.session.refresh_token); !saved) granted.keyring_error = saved.error();
    return granted;
}

Result<SignedIn> login(Auth& auth, std::string_view email, const std::string& password) {
    nlohmann::json body = {{"email", std::string(platform::trim_white_space(email))}, {"password", password}};
    auto grant = token_grant(auth, "password", body);
    if (auto* failure = std::get_if<GrantFailure>(&grant)) {
        if (failure->rejected) return fail(failure->text);
        return unreachable(*failure);
    }
    auto& granted = std::get<Granted>(grant);
    SignedIn signed_in{granted.session.email, std::move(granted.keyring_error)};
    *auth.session.lock() = std::move(granted.session);
    return signed_in;
}

Status refresh_locked(Auth& auth, SessionGuard& guard, const std::string& refresh_token) {
    auto grant = token_grant(auth, "refresh_token", {{"refresh_token", refresh_token}});
    if (auto* failure = std::get_if<GrantFailure>(&grant)) {
        if (!failure->rejected) return unreachable(*failure);
        guard->reset();
        keychain_delete();
        return fail(std::string(kRefusedPrefix) + failure->text);
    }
    *guard = std::move(std::get<Granted>(grant).session);
    return ok();
}

namespace {

Result<std::string> valid_token_locked(Auth& auth) {
    SessionGuard guard = auth.session.lock();
    if (!*guard) {
        auto stored = keychain_load();
        if (!stored) return fail("signed out");
        if (auto refreshed = refresh_locked(auth, guard, *stored); !refreshed) return fail(refreshed.error());
    } else if (!token_is_fresh(**guard, platform::unix_seconds())) {
        std::string refresh_token = (*guard)->refresh_token;
        if (auto refreshed = refresh_locked(auth, guard, refresh_token); !refreshed) return fail(refreshed.error());
    }
    return (*guard)->access_token;
}

}  // namespace

Result<std::string> valid_token(Auth& auth) {
    auto token = valid_token_locked(auth);
    // Told once the lock is released: telling may wait for the main thread, which may be
    // waiting for the lock (a sign-out from the status icon's menu).
    if (!token && token.error().starts_with(kRefusedPrefix)) auth.tell_refused();
    return token;
}

void invalidate(Auth& auth, std::string_view refused_token) {
    SessionGuard guard = auth.session.lock();
    if (*guard && (*guard)->access_token == refused_token) (*guard)->expires_at = 0;
}

void logout(Auth& auth) {
    auth.session.lock()->reset();
    keychain_delete();
}

SignInStatus status(Auth& auth) {
    // A session that cannot be refreshed for want of network is still a session: its
    // captures wait in the offline queue. Only the backend's refusal (or nothing stored)
    // signs out.
    if (auto token = valid_token(auth); !token && token.error().starts_with("signed out")) return {};
    SessionGuard guard = auth.session.lock();
    return {true, *guard ? (*guard)->email : std::string()};
}

}  // namespace tevu::auth
