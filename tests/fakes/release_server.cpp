/*
 * Answers GET requests on a loopback port from a table of routes that tests may change while the
 * server runs. The serve functions fill the table from the test's thread, and the handler looks
 * paths up on the server's threads, so one mutex guards both the routes and the hit counts. The
 * route found decides how the body travels: without end, byte by byte, whole, or broken off part
 * way.
 */
#include "tests/fakes/release_server.hpp"

#include "tests/fakes/listening.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace tevu::fakes {

ReleaseServer::ReleaseServer() : server_(std::make_unique<httplib::Server>()) {
    server_->Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
        Route route;
        {
            // The lock covers only the count and the copy of the route. The body is sent without
            // it, so a slow or endless answer does not hold up serve or hits. Paths with no route
            // are counted too, before the 404.
            std::lock_guard lock(mutex_);
            ++hits_[req.path];
            auto it = routes_.find(req.path);
            if (it == routes_.end()) {
                res.status = 404;
                return;
            }
            route = it->second;
        }
        res.status = route.status;
        if (route.endless) {
            // The chunked form announces no length, so the client cannot know that no end will
            // come.
            res.set_chunked_content_provider("application/octet-stream", [](size_t, httplib::DataSink& sink) {
                static const std::string chunk(64 * 1024, 'e');
                return sink.write(chunk.data(), chunk.size());  // false once the client is gone
            });
            return;
        }
        if (route.trickle.count() > 0) {
            // The provider runs after this handler has returned and route is gone, so it shares
            // ownership of the body.
            auto body = std::make_shared<std::string>(route.body);
            auto interval = route.trickle;
            // Each call sleeps, then sends the one byte at offset, and the library calls again
            // until the full length is out: 10 bytes at 50 ms take at least half a second.
            res.set_content_provider(body->size(), "application/octet-stream",
                                     [body, interval](size_t offset, size_t, httplib::DataSink& sink) {
                                         std::this_thread::sleep_for(interval);
                                         return sink.write(body->data() + offset, 1);
                                     });
            return;
        }
        if (route.sent == std::string::npos) {
            res.set_content(route.body, "application/octet-stream");
            return;
        }
        auto body = std::make_shared<std::string>(route.body);
        auto sent = route.sent;
        // The full size is announced but only the first part sent: with a body of 100 bytes and
        // sent at 40, the client gets 40 and then loses the connection.
        res.set_content_provider(body->size(), "application/octet-stream",
                                 [body, sent](size_t offset, size_t, httplib::DataSink& sink) {
                                     if (offset < sent) sink.write(body->data() + offset, sent - offset);
                                     return false;  // drop the connection short of the announced length
                                 });
    });
    // Binding comes before listening so that port_ is known, and url() usable, once the
    // constructor returns.
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("release server cannot bind");
    start_listening(*server_, thread_);
}

// The handler uses this object's members, so the thread is joined before they are destroyed.
ReleaseServer::~ReleaseServer() { stop_listening(*server_, thread_); }

std::string ReleaseServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void ReleaseServer::serve(const std::string& path, int status, std::string body) {
    std::lock_guard lock(mutex_);
    // Replaces any earlier route of that path, while its hit count carries on.
    routes_[path] = Route{status, std::move(body)};
}

void ReleaseServer::serve_truncated(const std::string& path, std::string body, std::size_t sent) {
    std::lock_guard lock(mutex_);
    Route route{200, std::move(body)};
    route.sent = sent;
    routes_[path] = route;
}

void ReleaseServer::serve_trickle(const std::string& path, std::string body, std::chrono::milliseconds interval) {
    std::lock_guard lock(mutex_);
    Route route{200, std::move(body)};
    route.trickle = interval;
    routes_[path] = route;
}

void ReleaseServer::serve_endless(const std::string& path) {
    std::lock_guard lock(mutex_);
    Route route;
    route.endless = true;
    routes_[path] = route;
}

int ReleaseServer::hits(const std::string& path) const {
    std::lock_guard lock(mutex_);
    auto it = hits_.find(path);
    return it == hits_.end() ? 0 : it->second;
}

std::string dead_url(const std::string& path) {
    // Bind a port and close it again: nothing listens there afterwards.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays zero, which lets the system choose a free one; getsockname then reads back
    // which it was. The socket never listens.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw std::runtime_error("cannot find a free port");
    ::close(fd);
    return "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + path;
}

}  // namespace tevu::fakes
