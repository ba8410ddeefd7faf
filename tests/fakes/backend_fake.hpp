#pragma once
// A loopback stand-in for the backend project and the service, on 127.0.0.1 and a
// free port: the token grants of the backend's authentication endpoint, its REST data
// reads, and the service's "/api/" routes. Every test scripts it for its own case and
// reads back what arrived.
//
// Default answers:
//   POST /auth/v1/token?grant_type=password       grant for a known user and password
//   POST /auth/v1/token?grant_type=refresh_token  grant for a live refresh token, which
//                                                 is then used up (tokens rotate)
//   GET  /rest/v1/<table>                         the table's rows (set_table)
//   any  /api/...                                 404 {"error": "not found"}
// Every route but the token grant answers 401 {"error": ...} unless it carries
// "Authorization: Bearer <live access token>"; the backend's routes also want the
// publishable key in "apikey". Scripted answers (queue, route) replace these defaults.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace tevu::fakes {

struct FormPart {
    std::string name;
    std::string filename;
    std::string content_type;
    std::string content;
};

// One request as it arrived.
struct Received {
    std::string method;
    std::string path;   // without the query
    std::string query;  // the raw text after "?", empty when none
    bool has_query = false;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;             // empty for multipart requests: see parts
    std::vector<FormPart> parts;  // multipart/form-data parts

    // The first header of that name (case-insensitive), or none.
    std::optional<std::string> header(std::string_view name) const;
    // The bearer token of the Authorization header, or empty.
    std::string bearer() const;
};

struct Reply {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    std::chrono::milliseconds delay{0};  // waited before answering
    bool cut_short = false;              // announce the whole length, send half of the body, hang up
    std::vector<std::pair<std::string, std::string>> headers;  // extra response headers

    static Reply json(int status, const nlohmann::json& body);
    static Reply text(int status, std::string body, std::string content_type = "text/plain; charset=utf-8");
};

using Handler = std::function<Reply(const Received&)>;

class Backend {
public:
    explicit Backend(std::string publishable_key = "sb_publishable_test");
    ~Backend();
    Backend(const Backend&) = delete;
    Backend& operator=(const Backend&) = delete;

    std::string url() const;  // "http://127.0.0.1:<port>", no trailing slash
    const std::string& publishable_key() const;

    // ---- accounts and tokens of the token endpoint
    // `reported_email` is the address the grant answers with (none: no user.email).
    void add_user(std::string email, std::string password, std::optional<std::string> reported_email = {});
    // expires_in (and expires_at = now + it) of the grants made from now on.
    void set_access_ttl(int64_t seconds);
    // A refresh token for a known user, as if it had been stored after a sign-in.
    std::string issue_refresh_token(const std::string& email);
    // Access tokens issued so far are no longer accepted (answer 401).
    void reject_access_tokens();
    // Refresh tokens issued so far are refused (400 with an error_description).
    void revoke_refresh_tokens();
    // How long the token endpoint takes to answer a grant (default: at once).
    void set_grant_delay(std::chrono::milliseconds delay);

    // ---- scripting
    // One-shot answers for a method and path, taken in order before anything else.
    void queue(std::string method, std::string path, Reply reply);
    // A standing handler for a method and path, in place of the default.
    void route(std::string method, std::string path, Handler handler);
    // Rows of a table for the REST reads.
    void set_table(std::string table, nlohmann::json rows);

    // ---- what arrived
    std::vector<Received> received() const;
    std::vector<Received> received(std::string_view method, std::string_view path) const;
    // Token grants of that type ("password", "refresh_token").
    size_t grants(std::string_view grant_type) const;
    // Whether the fake would accept this access token now.
    bool access_token_live(const std::string& token) const;
    // Waits until `condition` holds (checked whenever a request arrives) or the
    // deadline passes; whether it held.
    bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds deadline) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A bare HTTP/1.1 peer for checks on the exact bytes sent, and for methods the fake
// above does not accept: one request per connection, answered with the next queued
// raw response (200 with the body {} when none is queued), then the connection closes.
class RawPeer {
public:
    RawPeer();
    ~RawPeer();
    RawPeer(const RawPeer&) = delete;
    RawPeer& operator=(const RawPeer&) = delete;

    std::string url() const;
    // The bytes to answer with; an empty text hangs up without answering.
    void queue(std::string raw_response);
    // Each request's bytes (head and body) in the order they came.
    std::vector<std::string> requests() const;
    bool wait_for_requests(size_t count, std::chrono::milliseconds deadline) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A loopback URL on which nothing listens: connections are refused.
std::string unreachable_url();

}  // namespace tevu::fakes
