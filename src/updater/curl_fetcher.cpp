#include <curl/curl.h>

#include <memory>

#include "config.hpp"
#include "updater/fetch.hpp"

namespace tevu::updater {
namespace {

struct EasyCleanup {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

struct Sink {
    std::string body;
    std::size_t max_bytes;
    bool over_limit = false;
};

size_t collect(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    size_t n = size * count;
    if (sink->body.size() + n > sink->max_bytes) {
        sink->over_limit = true;
        return 0;  // makes curl stop with a write error
    }
    sink->body.append(data, n);
    return n;
}

class CurlFetcher final : public Fetcher {
public:
    Result<FetchResponse> fetch(const std::string& url, const FetchLimits& limits) override {
        static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
        if (!initialised) return fail("network error: libcurl could not be initialised");
        std::unique_ptr<CURL, EasyCleanup> easy(curl_easy_init());
        if (!easy) return fail("network error: libcurl could not be initialised");
        CURL* c = easy.get();
        Sink sink{{}, limits.max_bytes};
        char message[CURL_ERROR_SIZE] = "";
        static const std::string agent = "tevu-desktop/" + std::string(kVersion);
        curl_easy_setopt(c, CURLOPT_URL, url.c_str());
        curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
        curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(c, CURLOPT_USERAGENT, agent.c_str());
        curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
        curl_easy_setopt(c, CURLOPT_TIMEOUT, static_cast<long>(limits.timeout.count()));
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 30L);
        curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_bytes));
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
        curl_easy_setopt(c, CURLOPT_ERRORBUFFER, message);

        CURLcode rc = curl_easy_perform(c);
        if (sink.over_limit || rc == CURLE_FILESIZE_EXCEEDED)
            return fail("network error: answer larger than " + std::to_string(limits.max_bytes) + " bytes");
        if (rc != CURLE_OK) return fail(std::string("network error: ") + (*message ? message : curl_easy_strerror(rc)));
        FetchResponse response;
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
        response.body = std::move(sink.body);
        return response;
    }
};

}  // namespace

std::shared_ptr<Fetcher> curl_fetcher() { return std::make_shared<CurlFetcher>(); }

}  // namespace tevu::updater
