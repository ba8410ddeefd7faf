#pragma once
// What the updater needs of HTTP: one GET, the final status and the body's bytes.
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "platform/result.hpp"

namespace tevu::updater {

struct FetchResponse {
    long status = 0;
    std::string body;  // raw bytes, never re-encoded
};

struct FetchLimits {
    std::size_t max_bytes;
    std::chrono::seconds timeout;  // whole transfer
};

// A manifest is small and quick; a bundle may be large on a slow line.
inline constexpr FetchLimits kManifestLimits{1u << 20, std::chrono::seconds(30)};
inline constexpr FetchLimits kBundleLimits{512u << 20, std::chrono::seconds(30 * 60)};

class Fetcher {
public:
    virtual ~Fetcher() = default;
    // The error when no complete answer came back (no connection, time limit,
    // a body cut short or over the limit).
    virtual Result<FetchResponse> fetch(const std::string& url, const FetchLimits& limits) = 0;
};

// libcurl: redirects followed (HTTP and HTTPS only), proxies from the environment,
// a transfer that stalls for 30 s given up.
std::shared_ptr<Fetcher> curl_fetcher();

}  // namespace tevu::updater
