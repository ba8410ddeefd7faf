#pragma once
// What the updater needs of HTTP: one GET, the final status and the body's bytes,
// kept in memory for a manifest and streamed to a file for a bundle.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/result.hpp"

namespace tevu::platform {
class HttpClient;
}

namespace tevu::updater {

struct FetchResponse {
    long status = 0;
    std::string body;  // raw bytes, never re-encoded
};

struct FetchLimits {
    std::size_t max_bytes;
    std::chrono::seconds timeout;  // whole transfer
    // A transfer slower than min_rate bytes per second for a whole stall_window is
    // given up: a server trickling a byte now and then cannot hold it for good.
    std::size_t min_rate;
    std::chrono::seconds stall_window;
};

// A manifest is small and quick; a bundle may be large on a slow line.
inline constexpr FetchLimits kManifestLimits{1u << 20, std::chrono::seconds(30), 1024, std::chrono::seconds(30)};
inline constexpr FetchLimits kBundleLimits{512u << 20, std::chrono::seconds(30 * 60), 1024, std::chrono::seconds(30)};

class Fetcher {
public:
    virtual ~Fetcher() = default;
    // The error when no complete answer came back (no connection, time limit,
    // a body cut short, over the limit or too slow).
    virtual Result<FetchResponse> fetch(const std::string& url, const FetchLimits& limits) = 0;
    // The same with the body written to a new file at `to` (which must not exist);
    // the answer's body is left empty. On an error the file may hold a part. Given up
    // when the update is asked to stop (stop_requested).
    virtual Result<FetchResponse> download(const std::string& url, const FetchLimits& limits,
                                           const std::filesystem::path& to) = 0;
};

// GETs over the process's HTTP client (its one connection cache, proxies from the
// environment or the desktop's settings, redirects followed, HTTP and HTTPS only),
// which must outlive the fetcher.
std::shared_ptr<Fetcher> http_fetcher(const platform::HttpClient& client);
// The same over a client of its own (tests, and a run without the shared one).
Result<std::shared_ptr<Fetcher>> http_fetcher();

}  // namespace tevu::updater
