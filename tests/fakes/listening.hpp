#pragma once
// Starting and stopping a cpp-httplib server on a thread of its own so that the stop is
// never lost. The library ignores a stop that comes before its listening loop has
// begun, and the join would then wait forever; so the start returns only once the loop
// runs.
#include <httplib.h>

#include <chrono>
#include <thread>

namespace tevu::fakes {

// Listens on the port `server` is already bound to, on `thread`. The loop's first step
// marks the server running, and nothing can keep the new thread from taking it.
inline void start_listening(httplib::Server& server, std::thread& thread) {
    thread = std::thread([&server] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::microseconds(200));
}

// Ends the loop and waits for the connections in hand: each waits at most for the
// keep-alive time and for its handler.
inline void stop_listening(httplib::Server& server, std::thread& thread) {
    server.stop();
    if (thread.joinable()) thread.join();
}

}  // namespace tevu::fakes
