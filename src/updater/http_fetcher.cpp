/*
 * Carries out the updater's GETs over a platform HTTP client: fetch and download both go through
 * get, which builds the request, sends it and turns the outcome into a response or an error text.
 * A descriptor of -1 keeps the body in memory, while download passes an open file. Only download
 * hands over the stop flag; fetch leaves it null.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <variant>

#include "platform/http_client.hpp"
#include "updater/fetch.hpp"
#include "updater/termination.hpp"

namespace tevu::updater {
namespace {

class HttpFetcher final : public Fetcher {
public:
    HttpFetcher(const platform::HttpClient& client, std::unique_ptr<platform::HttpClient> owned)
        : client_(client), owned_(std::move(owned)) {}

    Result<FetchResponse> fetch(const std::string& url, const FetchLimits& limits) override {
        return get(url, limits, -1);
    }

    Result<FetchResponse> download(const std::string& url, const FetchLimits& limits,
                                   const std::filesystem::path& to) override {
        int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) return fail("cannot create " + to.string() + ": " + std::strerror(errno));
        auto answer = get(url, limits, fd, &stop_requested());
        // The close comes first in the condition so that it also happens after a failed transfer;
        // its own error is reported only when there is no earlier one.
        if (::close(fd) != 0 && answer) return fail("cannot write the download: " + std::string(std::strerror(errno)));
        return answer;
    }

private:
    Result<FetchResponse> get(const std::string& url, const FetchLimits& limits, int fd,
                              const std::atomic<bool>* stop = nullptr) const {
        platform::HttpRequest request;
        request.stop = stop;
        request.method = "GET";
        request.url = url;
        request.raw_body = platform::HttpRequest::RawBody{limits.max_bytes, fd};
        request.timeout = limits.timeout;
        request.speed_floor = platform::HttpRequest::SpeedFloor{limits.min_rate, limits.stall_window};
        auto outcome = client_.send(request);
        if (auto* failure = std::get_if<platform::HttpFailure>(&outcome))
            return fail("network error: " + failure->description);
        auto& response = std::get<platform::HttpResponse>(outcome);
        return FetchResponse{response.status, std::move(response.text)};
    }

    // The client in use, either the caller's, with owned_ null, or the one owned_ keeps alive.
    const platform::HttpClient& client_;
    std::unique_ptr<platform::HttpClient> owned_;
};

}  // namespace

std::shared_ptr<Fetcher> http_fetcher(const platform::HttpClient& client) {
    return std::make_shared<HttpFetcher>(client, nullptr);
}

Result<std::shared_ptr<Fetcher>> http_fetcher() {
    auto client = platform::HttpClient::create(kBundleLimits.timeout);
    // Taken before the pointer is moved away; the move leaves the client at its address, so the
    // reference stays valid while owned_ holds it.
    const platform::HttpClient& ref = *client;
    return std::shared_ptr<Fetcher>(std::make_shared<HttpFetcher>(ref, std::move(client)));
}

}  // namespace tevu::updater
