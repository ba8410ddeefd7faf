#pragma once
// A TCP relay from a fixed loopback port to a fake's own port. The e2e build bakes
// fixed addresses into the application while the fakes listen wherever the system
// puts them; the relay also lets a scenario take a peer off the network and bring
// it back on the same address.
#include <memory>

namespace tevu::e2e {

class Relay {
public:
    Relay(int listen_port, int target_port);
    ~Relay();
    Relay(const Relay&) = delete;
    Relay& operator=(const Relay&) = delete;

    // Starts listening; false when the port cannot be had.
    bool open();
    // Stops listening and cuts every open connection: new connections are refused.
    void close();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tevu::e2e
