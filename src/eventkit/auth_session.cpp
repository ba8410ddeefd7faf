#include "eventkit/auth_session.hpp"

#include <variant>

#include "auth/keychain.hpp"

namespace tevu::eventkit {

std::string AuthSession::api_base() { return auth::api_base(); }

Result<std::string> AuthSession::valid_token() { return auth::valid_token(auth_); }

void AuthSession::invalidate() { auth::invalidate(auth_); }

std::string AuthSession::owner_email() {
    auto session = auth_.session.lock();
    return *session ? (*session)->email : std::string();
}

Result<HttpReply> AuthSession::send(std::string_view method, const std::string& url, const std::string& token,
                                    const std::optional<std::string>& json_body, bool skip_401_body) {
    platform::HttpRequest request;
    request.method = std::string(method);
    request.url = url;
    request.headers.push_back({"Authorization", "Bearer " + token});
    if (json_body) request.headers.push_back({"Content-Type", "application/json"});
    request.body = json_body;
    if (skip_401_body) request.skip_body_of_status = 401;

    auto outcome = auth_.client->send(request);
    if (auto* failure = std::get_if<platform::HttpFailure>(&outcome)) {
        if (failure->kind == platform::HttpFailure::Kind::NoResponse) return fail(failure->description);
        return HttpReply{0, std::nullopt, failure->description};
    }
    auto& response = std::get<platform::HttpResponse>(outcome);
    return HttpReply{response.status, std::move(response.text), {}};
}

std::unique_ptr<SyncSession> session_of_app(shell::Shell& app) {
    return std::make_unique<AuthSession>(app.state().get<auth::Auth>());
}

}  // namespace tevu::eventkit
