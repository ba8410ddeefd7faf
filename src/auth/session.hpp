#pragma once
// The signed-in session and the token endpoint's wire records.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace tevu::auth {

struct Session {
    std::string access_token;
    std::string refresh_token;
    std::string email;        // empty when the grant answer named none
    uint64_t expires_at = 0;  // Unix seconds
};

// The access token is handed out only while more than a minute is left.
bool token_is_fresh(const Session& session, uint64_t now);

struct GoTrueUser {
    std::optional<std::string> email;
};

// Answer to a successful grant.
struct GoTrueSession {
    std::string access_token;
    std::string refresh_token;
    std::optional<uint64_t> expires_in;
    std::optional<uint64_t> expires_at;
    std::optional<GoTrueUser> user;
};

// Answer to a refused grant.
struct GoTrueError {
    std::optional<std::string> error_description;
    std::optional<std::string> msg;
    std::optional<std::string> message;
};

// Lenient readers: unknown members are ignored and null counts as absent, but a member
// of the wrong kind makes the whole answer unreadable. The error describes the fault
// and never quotes a value.
Result<GoTrueSession> read_gotrue_session(std::string_view text);
Result<GoTrueError> read_gotrue_error(std::string_view text);

// expires_at when given, else now + expires_in, else now + 3600.
Session session_from(GoTrueSession answer, uint64_t now);

}  // namespace tevu::auth
