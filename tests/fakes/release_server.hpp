#pragma once
// A loopback release server (cpp-httplib on 127.0.0.1, any free port) serving
// release manifests and bundles, counting requests per path.
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace httplib {
class Server;
}

namespace tevu::fakes {

class ReleaseServer {
public:
    ReleaseServer();
    ~ReleaseServer();
    ReleaseServer(const ReleaseServer&) = delete;
    ReleaseServer& operator=(const ReleaseServer&) = delete;

    std::string url(const std::string& path) const;
    // Unknown paths answer 404.
    void serve(const std::string& path, int status, std::string body);
    // Announces the whole length, sends only the first `sent` bytes, then drops the connection.
    void serve_truncated(const std::string& path, std::string body, std::size_t sent);
    // Announces the whole length and sends it one byte per `interval`.
    void serve_trickle(const std::string& path, std::string body, std::chrono::milliseconds interval);
    // A body without an end, sent as fast as the client takes it.
    void serve_endless(const std::string& path);
    int hits(const std::string& path) const;

private:
    struct Route {
        int status = 200;
        std::string body;
        std::size_t sent = std::string::npos;  // npos: all
        std::chrono::milliseconds trickle{0};  // per byte, when not zero
        bool endless = false;
    };
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::map<std::string, Route> routes_;
    std::map<std::string, int> hits_;
};

// A loopback URL on which nothing listens.
std::string dead_url(const std::string& path);

}  // namespace tevu::fakes
