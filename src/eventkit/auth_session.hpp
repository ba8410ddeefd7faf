#pragma once
// A sync run's view of the service client: the signed-in session held by Auth and
// the process's one HTTP client.
#include <memory>

#include "auth/auth.hpp"
#include "eventkit/sync.hpp"
#include "shell/shell.hpp"

namespace tevu::eventkit {

class AuthSession : public SyncSession {
public:
    explicit AuthSession(auth::Auth& auth) : auth_(auth) {}
    std::string api_base() override;
    Result<std::string> valid_token() override;
    void invalidate() override;
    std::string owner_email() override;
    platform::HttpOutcome send(const platform::HttpRequest& request) override;

private:
    auth::Auth& auth_;
    std::string sent_;  // the token of the run's request in flight: its requests go one at a time
};

// The managed Auth of the application.
std::unique_ptr<SyncSession> session_of_app(shell::Shell& app);

}  // namespace tevu::eventkit
