/*
 * Forwards TCP connections from one loopback port to another, and can be cut and opened again.
 * open() starts an acceptor thread, which gives each connection its own pump thread; close() stops
 * the acceptor, cuts the connections and joins the threads. The mutex guards live and pumps, which
 * these threads share.
 */
#include "tests/e2e/relay.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace tevu::e2e {

namespace {

sockaddr_in loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    return a;
}

// send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a vanished peer into an
// error instead of a SIGPIPE.
bool send_all(int fd, const char* data, ssize_t n) {
    while (n > 0) {
        ssize_t sent = ::send(fd, data, static_cast<size_t>(n), MSG_NOSIGNAL);
        if (sent <= 0) return false;
        data += sent;
        n -= sent;
    }
    return true;
}

}  // namespace

struct Relay::Impl {
    int listen_port, target_port;
    int listener = -1;
    int wake[2] = {-1, -1};
    std::thread acceptor;
    std::mutex m;
    std::set<int> live;  // both ends of every open connection
    std::vector<std::thread> pumps;

    void pump(int a, int b) {
        char buf[65536];
        pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
        for (bool open = true; open;) {
            if (::poll(p, 2, -1) < 0) break;
            for (int i = 0; i < 2 && open; ++i) {
                if (!p[i].revents) continue;
                ssize_t n = ::recv(p[i].fd, buf, sizeof buf, 0);
                // End of stream or an error on either side ends both directions.
                open = n > 0 && send_all(p[1 - i].fd, buf, n);
            }
        }
        std::lock_guard l(m);
        for (int fd : {a, b}) {
            // Closing under the lock keeps close() from shutting down a descriptor number already
            // in use elsewhere.
            if (live.erase(fd)) ::close(fd);
        }
    }

    void accept_loop() {
        for (;;) {
            pollfd p[2] = {{listener, POLLIN, 0}, {wake[0], POLLIN, 0}};
            if (::poll(p, 2, -1) < 0) continue;
            // Checked before accepting, so a stop wins over waiting connections.
            if (p[1].revents) return;
            int in = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (in < 0) continue;
            int out = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in to = loopback(target_port);
            // When the target refuses, the client sees its accepted connection close.
            if (out < 0 || ::connect(out, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
                ::close(in);
                if (out >= 0) ::close(out);
                continue;
            }
            std::lock_guard l(m);
            live.insert(in);
            live.insert(out);
            pumps.emplace_back([this, in, out] { pump(in, out); });
        }
    }
};

Relay::Relay(int listen_port, int target_port) : impl_(std::make_unique<Impl>()) {
    impl_->listen_port = listen_port;
    impl_->target_port = target_port;
}

Relay::~Relay() { close(); }

bool Relay::open() {
    if (impl_->listener >= 0) return true;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in at = loopback(impl_->listen_port);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(fd, 64) != 0 ||
        ::pipe2(impl_->wake, O_CLOEXEC) != 0) {
        if (fd >= 0) ::close(fd);
        return false;
    }
    impl_->listener = fd;
    impl_->acceptor = std::thread([impl = impl_.get()] { impl->accept_loop(); });
    return true;
}

void Relay::close() {
    if (impl_->listener < 0) return;
    (void)!::write(impl_->wake[1], "x", 1);
    // Once the acceptor has ended, no connection can be added behind the sweep below.
    impl_->acceptor.join();
    ::close(impl_->listener);
    ::close(impl_->wake[0]);
    ::close(impl_->wake[1]);
    // Lets open() start the relay again.
    impl_->listener = -1;
    // The threads are joined outside the lock, because each pump needs it to finish.
    std::vector<std::thread> pumps;
    {
        std::lock_guard l(impl_->m);
        // Cutting both ends wakes each pump, which then closes them.
        for (int fd : impl_->live) ::shutdown(fd, SHUT_RDWR);
        pumps.swap(impl_->pumps);
    }
    for (auto& t : pumps) t.join();
}

}  // namespace tevu::e2e
