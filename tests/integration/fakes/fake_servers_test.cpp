// The fakes end within bounds whatever state they are in, so a test's end never waits
// on its fake server.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "tests/fakes/backend_fake.hpp"
#include "tests/fakes/release_server.hpp"

using namespace std::chrono_literals;
using tevu::fakes::Backend;
using tevu::fakes::ReleaseServer;
using tevu::fakes::Reply;

namespace {

// Runs `work` on a thread of its own and says whether it ended within `deadline`. A
// thread that did not end is left behind: the test has failed by then.
bool ends_within(std::function<void()> work, std::chrono::seconds deadline) {
    auto done = std::make_shared<std::promise<void>>();
    auto ended = done->get_future();
    std::thread([done, work = std::move(work)] {
        work();
        done->set_value();
    }).detach();
    return ended.wait_for(deadline) == std::future_status::ready;
}

// A connection that sends one request and then waits, never reading the answer.
class PendingRequest {
public:
    PendingRequest(const std::string& url, const std::string& path) {
        int port = std::stoi(url.substr(url.rfind(':') + 1));
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return;
        std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        sent_ = ::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
    }
    ~PendingRequest() { ::close(fd_); }
    bool sent() const { return sent_; }

private:
    int fd_ = -1;
    bool sent_ = false;
};

}  // namespace

// A server stopped right after it was made, before its thread has begun to listen,
// still ends.
TEST(FakeServers, StopRightAfterStartEnds) {
    EXPECT_TRUE(ends_within(
        [] {
            for (int i = 0; i < 200; ++i) {
                Backend backend;
                ReleaseServer releases;
            }
        },
        60s));
}

// An answer the fake holds back for an hour does not hold back the fake's end.
TEST(FakeServers, DelayedAnswerDoesNotDelayTheEnd) {
    auto backend = std::make_unique<Backend>();
    Reply slow = Reply::json(200, {{"ok", true}});
    slow.delay = std::chrono::hours(1);
    backend->queue("GET", "/api/slow", slow);
    PendingRequest request(backend->url(), "/api/slow");
    ASSERT_TRUE(request.sent());
    ASSERT_TRUE(backend->wait_until([&] { return backend->received("GET", "/api/slow").size() == 1; }, 30s));
    EXPECT_TRUE(ends_within([b = backend.release()] { delete b; }, 30s));
}
