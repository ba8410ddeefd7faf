/*
 * Provides two loopback servers for tests: an HTTP fake that issues tokens and serves tables, and
 * a raw socket peer that sends back prepared bytes. In the HTTP fake a request is split into a
 * Received, answered from the queued replies, then the routes, then the standard behaviour, and
 * logged before the response leaves. The worker threads and the test thread share that state under
 * one mutex, which is released while a route handler runs so that the handler may call back into
 * the fake. The raw peer has a single thread that serves one connection at a time until its
 * destructor wakes it through a pipe.
 */
#include "tests/fakes/backend_fake.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/fakes/listening.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace tevu::fakes {

using json = nlohmann::json;

namespace {

// The four-iterator form of std::equal also compares lengths, so a prefix does not count as a
// match.
bool equal_ci(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return std::tolower((unsigned char)x) == std::tolower((unsigned char)y); });
}

// Uses the wall clock because expires_at is an absolute time that the client compares with its
// own.
int64_t now_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// The first match wins. An absent header gives nullopt, which callers can tell from an empty
// value.
std::optional<std::string> Received::header(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (equal_ci(k, name)) return v;
    return std::nullopt;
}

// "Bearer at-1-x" gives "at-1-x", 7 characters being dropped. A missing header or another scheme
// gives an empty string, which is never live because issued access tokens start with "at-".
std::string Received::bearer() const {
    auto value = header("Authorization");
    if (!value || !value->starts_with("Bearer ")) return {};
    return value->substr(7);
}

Reply Reply::json(int status, const nlohmann::json& body) { return text(status, body.dump(), "application/json"); }

Reply Reply::text(int status, std::string body, std::string content_type) {
    Reply reply;
    reply.status = status;
    reply.body = std::move(body);
    reply.content_type = std::move(content_type);
    return reply;
}

// ------------------------------------------------------------------------ Backend

struct Backend::Impl {
    httplib::Server server;
    std::thread thread;
    // The port and the key are set in the constructor before the server starts and not changed
    // later, which is why url() and publishable_key() take no lock.
    int port = 0;
    std::string key;

    // Guards the log, the scripted replies and routes, the tables, the users and tokens, and the
    // settings below.
    mutable std::mutex m;
    mutable std::condition_variable arrived;
    std::vector<Received> log;
    // Keys are the method and the path, where the path may carry "?query" to match one exact
    // query. A queued reply is used once, in first-in order, while a route stays.
    std::map<std::pair<std::string, std::string>, std::deque<Reply>> queued;
    std::map<std::pair<std::string, std::string>, Handler> routes;
    std::map<std::string, json> tables;
    struct User {
        std::string password;
        // When unset, the user object in a grant has no email field at all.
        std::optional<std::string> reported_email;
    };
    std::map<std::string, User> users;
    std::map<std::string, std::string> refresh_tokens;  // live token -> user
    std::set<std::string> access_tokens;                // live
    int64_t ttl = 3600;
    std::chrono::milliseconds grant_delay{0};
    uint64_t serial = 0;
    bool closing = false;  // under m: held-back answers go out at once
    std::condition_variable closed;

    // Under m.
    json issue(const std::string& email) {
        // The shared serial keeps tokens distinct even for the same user: the first issue for a@b
        // gives at-1-a@b and rt-1-a@b.
        ++serial;
        std::string access = "at-" + std::to_string(serial) + "-" + email;
        std::string refresh = "rt-" + std::to_string(serial) + "-" + email;
        access_tokens.insert(access);
        refresh_tokens[refresh] = email;
        json user = {{"id", "user-" + email}};
        // The lookup creates an entry for an address that was never added; its grant then names no
        // email.
        if (const auto& reported = users[email].reported_email) user["email"] = *reported;
        // The lifetime is only reported to the client: nothing here drops a token when its time is
        // up, so a test can make the client see an expired token that the server still accepts.
        // The lower bound keeps expires_at from going negative when the ttl is a large negative
        // number.
        return {{"access_token", access},   {"token_type", "bearer"},
                {"expires_in", ttl},        {"expires_at", std::max<int64_t>(0, now_seconds() + ttl)},
                {"refresh_token", refresh}, {"user", user}};
    }

    // Under m.
    Reply grant(const Received& r) {
        // A missing header compares unequal to the key, so it is refused just like a wrong one.
        if (r.header("apikey") != key) return Reply::json(401, {{"message", "Invalid API key"}});
        json body = json::parse(r.body, nullptr, false);
        if (!body.is_object()) return Reply::json(400, {{"error_description", "malformed request body"}});
        // The whole query is compared, so a grant type with further parameters falls through to
        // the 400 at the end.
        if (r.query == "grant_type=password") {
            std::string email = body.value("email", ""), password = body.value("password", "");
            auto user = users.find(email);
            if (user == users.end() || user->second.password != password)
                return Reply::json(400,
                                   {{"error", "invalid_grant"}, {"error_description", "Invalid login credentials"}});
            return Reply::json(200, issue(email));
        }
        if (r.query == "grant_type=refresh_token") {
            auto token = refresh_tokens.find(body.value("refresh_token", ""));
            if (token == refresh_tokens.end())
                return Reply::json(400, {{"error", "invalid_grant"},
                                         {"error_description", "Invalid Refresh Token: Refresh Token Not Found"}});
            // Copied before the erase, which invalidates the iterator. Erasing makes a refresh
            // token single-use: exchanging rt-1 yields rt-2, and sending rt-1 again gets the 400
            // above.
            std::string email = token->second;
            refresh_tokens.erase(token);
            return Reply::json(200, issue(email));
        }
        return Reply::json(400, {{"error_description", "unsupported grant_type"}});
    }

    // Under m.
    Reply standard(const Received& r) {
        // Comes before the access token check, since a client asking for a grant has no live token
        // yet.
        if (r.method == "POST" && r.path == "/auth/v1/token") {
            Reply reply = grant(r);
            // Recorded in the reply instead of slept through here, because m is held; handle()
            // does the waiting. Refused grants are delayed too.
            reply.delay = grant_delay;
            return reply;
        }
        bool backend = r.path.starts_with("/rest/v1/");
        if (backend && r.header("apikey") != key) return Reply::json(401, {{"message", "Invalid API key"}});
        if (!access_tokens.count(r.bearer())) return Reply::json(401, {{"error", "invalid token"}});
        if (backend && r.method == "GET") {
            // Drops the 9 characters of "/rest/v1/", so "/rest/v1/projects" looks up "projects".
            // The query is ignored, so filters have no effect and the full table is returned.
            auto table = tables.find(r.path.substr(9));
            if (table != tables.end()) return Reply::json(200, table->second);
            return Reply::json(404, {{"code", "42P01"}, {"message", "relation does not exist"}});
        }
        return Reply::json(404, {{"error", "not found"}});
    }

    // Looks for the path with its query first and the bare path second, once among the queued
    // replies and then among the routes. A reply queued for the bare path therefore beats a route
    // that names the exact query.
    Reply answer(const Received& r) {
        std::unique_lock<std::mutex> l(m);
        for (const auto& key : {std::make_pair(r.method, r.path + (r.has_query ? "?" + r.query : "")),
                                std::make_pair(r.method, r.path)}) {
            auto q = queued.find(key);
            // A queue whose last reply was taken stays in the map empty, so finding the key is not
            // enough.
            if (q != queued.end() && !q->second.empty()) {
                Reply reply = std::move(q->second.front());
                q->second.pop_front();
                return reply;
            }
        }
        for (const auto& key : {std::make_pair(r.method, r.path + (r.has_query ? "?" + r.query : "")),
                                std::make_pair(r.method, r.path)}) {
            auto route = routes.find(key);
            if (route != routes.end()) {
                // The handler is copied and the lock released before the call, because handlers
                // call back into the fake, for example to check a token or add a route, and m is
                // not recursive. The copy stays valid if the route is replaced meanwhile.
                Handler handler = route->second;
                l.unlock();
                return handler(r);
            }
        }
        return standard(r);
    }

    void handle(const httplib::Request& req, httplib::Response& res) {
        Received r;
        r.method = req.method;
        // Splits the raw target at the first '?', so the query is kept as it was sent. "/a?"
        // counts as having a query, an empty one.
        std::string_view target = req.target;
        size_t q = target.find('?');
        r.path = std::string(target.substr(0, q));
        if (q != std::string_view::npos) {
            r.has_query = true;
            r.query = std::string(target.substr(q + 1));
        }
        for (const auto& [k, v] : req.headers) r.headers.emplace_back(k, v);
        r.body = req.body;
        for (const auto& [name, file] : req.files)
            r.parts.push_back({file.name, file.filename, file.content_type, file.content});

        // The answer is chosen before the request is logged, so a route handler that reads the log
        // does not find its own request there.
        Reply reply = answer(r);
        {
            std::lock_guard<std::mutex> l(m);
            log.push_back(std::move(r));
        }
        // Announced before any delay, so a test can wait for a request and act while its answer is
        // still held back.
        arrived.notify_all();
        if (reply.delay.count() > 0) {
            std::unique_lock<std::mutex> l(m);
            // Waiting releases m, so other requests proceed, and the closing flag ends the wait
            // early at shutdown.
            closed.wait_for(l, reply.delay, [this] { return closing; });
        }
        res.status = reply.status;
        for (const auto& [name, value] : reply.headers) res.set_header(name, value);
        if (reply.cut_short) {
            // Shared ownership keeps the body alive, since the server calls the provider after
            // this function has returned. The full length is announced but half is sent, 5 bytes
            // of 10 for instance, and returning false then breaks off the response.
            auto body = std::make_shared<std::string>(std::move(reply.body));
            res.set_content_provider(body->size(), reply.content_type, [body](size_t, size_t, httplib::DataSink& sink) {
                sink.write(body->data(), body->size() / 2);
                return false;
            });
        } else {
            res.set_content(reply.body, reply.content_type);
        }
    }
};

Backend::Backend(std::string publishable_key) : impl_(std::make_unique<Impl>()) {
    impl_->key = std::move(publishable_key);
    auto& server = impl_->server;
    // A delayed reply occupies its worker for the whole delay, so the pool is large enough for
    // other requests to be served meanwhile.
    server.new_task_queue = [] { return new httplib::ThreadPool(32); };
    auto handler = [impl = impl_.get()](const httplib::Request& req, httplib::Response& res) {
        impl->handle(req, res);
    };
    server.Get(".*", handler);
    server.Post(".*", handler);
    server.Put(".*", handler);
    server.Patch(".*", handler);
    server.Delete(".*", handler);
    server.Options(".*", handler);
    // Binding here, before listening starts, means the port is known and url() is valid once the
    // constructor returns.
    impl_->port = server.bind_to_any_port("127.0.0.1");
    if (impl_->port <= 0) throw std::runtime_error("fake backend: cannot listen on 127.0.0.1");
    start_listening(server, impl_->thread);
}

Backend::~Backend() {
    {
        // Set under m so that a worker about to wait cannot miss it. Without this step, stopping
        // the server would have to sit out the delays still running.
        std::lock_guard<std::mutex> l(impl_->m);
        impl_->closing = true;
    }
    impl_->closed.notify_all();
    stop_listening(impl_->server, impl_->thread);
}

std::string Backend::url() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }
const std::string& Backend::publishable_key() const { return impl_->key; }

void Backend::add_user(std::string email, std::string password, std::optional<std::string> reported_email) {
    std::lock_guard<std::mutex> l(impl_->m);
    // Without a reported email the sign-in address is reported. Adding an address again replaces
    // its password and reported email.
    impl_->users[email] = {std::move(password), reported_email ? reported_email : std::optional<std::string>(email)};
}

// Applies to tokens issued from now on; those already handed out keep the expiry they were given.
void Backend::set_access_ttl(int64_t seconds) {
    std::lock_guard<std::mutex> l(impl_->m);
    impl_->ttl = seconds;
}

std::string Backend::issue_refresh_token(const std::string& email) {
    std::lock_guard<std::mutex> l(impl_->m);
    return impl_->issue(email)["refresh_token"].get<std::string>();
}

// Refresh tokens stay valid, so a client that gets a 401 can recover with a refresh grant.
void Backend::reject_access_tokens() {
    std::lock_guard<std::mutex> l(impl_->m);
    impl_->access_tokens.clear();
}

void Backend::set_grant_delay(std::chrono::milliseconds delay) {
    std::lock_guard<std::mutex> l(impl_->m);
    impl_->grant_delay = delay;
}

// The counterpart of reject_access_tokens: access tokens keep working, and the failure shows at
// the next refresh.
void Backend::revoke_refresh_tokens() {
    std::lock_guard<std::mutex> l(impl_->m);
    impl_->refresh_tokens.clear();
}

bool Backend::access_token_live(const std::string& token) const {
    std::lock_guard<std::mutex> l(impl_->m);
    return impl_->access_tokens.count(token) > 0;
}

void Backend::queue(std::string method, std::string path, Reply reply) {
    std::lock_guard<std::mutex> l(impl_->m);
    impl_->queued[{std::move(method), std::move(path)}].push_back(std::move(reply));
}

void Backend::route(std::string method, std::string path, Handler handler) {
    std::lock_guard<std::mutex> l(impl_->m);
    impl_->routes[{std::move(method), std::move(path)}] = std::move(handler);
}

void Backend::set_table(std::string table, nlohmann::json rows) {
    std::lock_guard<std::mutex> l(impl_->m);
    impl_->tables[std::move(table)] = std::move(rows);
}

std::vector<Received> Backend::received() const {
    std::lock_guard<std::mutex> l(impl_->m);
    return impl_->log;
}

std::vector<Received> Backend::received(std::string_view method, std::string_view path) const {
    std::vector<Received> out;
    // received() returns a copy of the log, so moving entries out of it leaves the log intact. The
    // path is compared without its query.
    for (auto& r : received())
        if (r.method == method && r.path == path) out.push_back(std::move(r));
    return out;
}

size_t Backend::grants(std::string_view grant_type) const {
    std::string query = "grant_type=" + std::string(grant_type);
    size_t n = 0;
    // Counts attempts, including refused ones; the comparison adds 1 for a match and 0 otherwise.
    for (const auto& r : received("POST", "/auth/v1/token")) n += r.query == query;
    return n;
}

bool Backend::wait_until(const std::function<bool()>& condition, std::chrono::milliseconds deadline) const {
    auto until = std::chrono::steady_clock::now() + deadline;
    // The condition runs without m held, because conditions typically call received(), which locks
    // it. It is checked before the deadline, so a zero deadline still succeeds if it already
    // holds.
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::unique_lock<std::mutex> l(impl_->m);
        // The wait is capped at 20 ms because a request may arrive between the check and the wait,
        // and because the condition may depend on something that does not notify.
        impl_->arrived.wait_for(l, std::chrono::milliseconds(20));
    }
    return true;
}

// ------------------------------------------------------------------------ RawPeer

namespace {

int listen_loopback(int& port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // The port was left at zero, which lets the kernel pick a free one; getsockname then reports
    // which.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(fd);
        return -1;
    }
    port = ntohs(addr.sin_port);
    return fd;
}

// Reads one request (head, then a Content-Length body) with a 10-second limit per read.
std::string read_request(int fd) {
    // Returns whatever has arrived when the peer closes, a read fails or the limit passes, so the
    // result may be a partial request.
    std::string data;
    char buf[65536];
    size_t want = std::string::npos;
    while (want == std::string::npos || data.size() < want) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 10000) <= 0) break;
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        data.append(buf, static_cast<size_t>(n));
        size_t head_end = data.find("\r\n\r\n");
        if (want == std::string::npos && head_end != std::string::npos) {
            size_t length = 0;
            std::string head = data.substr(0, head_end);
            // Lowercases a copy of the head for the search; the returned data keeps its original
            // case.
            for (auto& c : head) c = static_cast<char>(std::tolower((unsigned char)c));
            if (size_t at = head.find("\r\ncontent-length:"); at != std::string::npos)
                length = std::stoul(head.substr(at + 17));
            // With the blank line found at offset 100 and a Content-Length of 20, reading goes on
            // until 124 bytes are there. Without that header the length stays 0 and the head alone
            // is enough.
            want = head_end + 4 + length;
        }
    }
    return data;
}

void write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        // send may take just part of the data, hence the loop. MSG_NOSIGNAL turns a connection
        // closed by the client into an error return instead of a SIGPIPE that would end the test
        // process.
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n <= 0) return;
        data.remove_prefix(static_cast<size_t>(n));
    }
}

}  // namespace

// State shared between the serving thread and the test. The descriptors and the port are set
// before the thread starts; m guards the replies and requests.
struct RawPeer::Impl {
    int fd = -1;
    int port = 0;
    int stop_pipe[2] = {-1, -1};
    std::thread thread;
    mutable std::mutex m;
    mutable std::condition_variable arrived;
    std::deque<std::string> replies;
    std::vector<std::string> requests;

    void run() {
        while (true) {
            // Waits without a limit on the listening socket and the pipe together, so the
            // destructor can wake it when no client connects. The pipe is checked first, so
            // stopping wins over a pending connection.
            pollfd p[2] = {{fd, POLLIN, 0}, {stop_pipe[0], POLLIN, 0}};
            if (::poll(p, 2, -1) < 0) continue;
            if (p[1].revents) return;
            int conn = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (conn < 0) continue;
            std::string request = read_request(conn);
            // Sent when nothing is queued: a complete response with an empty JSON object.
            std::string reply =
                "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n"
                "Connection: close\r\n\r\n{}";
            {
                std::lock_guard<std::mutex> l(m);
                requests.push_back(std::move(request));
                if (!replies.empty()) {
                    reply = std::move(replies.front());
                    replies.pop_front();
                }
            }
            // Signalled before the reply is written, so a waiting test may go on before the client
            // has its answer.
            arrived.notify_all();
            write_all(conn, reply);
            ::shutdown(conn, SHUT_RDWR);
            ::close(conn);
        }
    }
};

RawPeer::RawPeer() : impl_(std::make_unique<Impl>()) {
    impl_->fd = listen_loopback(impl_->port);
    if (impl_->fd < 0 || ::pipe2(impl_->stop_pipe, O_CLOEXEC) != 0)
        throw std::runtime_error("raw peer: cannot listen on 127.0.0.1");
    impl_->thread = std::thread([impl = impl_.get()] { impl->run(); });
}

RawPeer::~RawPeer() {
    (void)!::write(impl_->stop_pipe[1], "x", 1);
    // The thread must be gone before the descriptors it uses are closed. A connection being served
    // is finished first, so this can wait for read_request to time out.
    impl_->thread.join();
    ::close(impl_->fd);
    ::close(impl_->stop_pipe[0]);
    ::close(impl_->stop_pipe[1]);
}

std::string RawPeer::url() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

// The bytes are sent exactly as given, so the caller supplies the status line, headers and blank
// line, and can leave them malformed on purpose.
void RawPeer::queue(std::string raw_response) {
    std::lock_guard<std::mutex> l(impl_->m);
    impl_->replies.push_back(std::move(raw_response));
}

std::vector<std::string> RawPeer::requests() const {
    std::lock_guard<std::mutex> l(impl_->m);
    return impl_->requests;
}

// Counts requests since construction, not since this call, so it returns at once if enough have
// already arrived.
bool RawPeer::wait_for_requests(size_t count, std::chrono::milliseconds deadline) const {
    std::unique_lock<std::mutex> l(impl_->m);
    return impl_->arrived.wait_for(l, deadline, [&] { return impl_->requests.size() >= count; });
}

// Listening briefly finds a port that was free, and closing the socket leaves nothing there to
// accept, so connections are refused.
std::string unreachable_url() {
    int port = 0;
    int fd = listen_loopback(port);
    if (fd < 0) throw std::runtime_error("cannot find a free loopback port");
    ::close(fd);
    return "http://127.0.0.1:" + std::to_string(port);
}

}  // namespace tevu::fakes
