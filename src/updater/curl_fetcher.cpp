/*
 * Performs one blocking GET per call on a fresh libcurl handle and returns the final status, with
 * the body in memory or in a new file. Both entry points build a Sink on the stack and pass it to
 * perform, which sets up the transfer; curl then calls collect for each block, which counts and
 * stores it or stops the transfer. Afterwards perform reads the Sink to tell a refused block from
 * a network failure. An HTTP error status such as 404 still counts as an answer, so callers must
 * check the status.
 */
#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "config.hpp"
#include "platform/files.hpp"
#include "updater/fetch.hpp"

namespace tevu::updater {
namespace {

struct EasyCleanup {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

struct Sink {
    explicit Sink(std::size_t limit, int to = -1) : max_bytes(limit), fd(to) {}
    std::size_t max_bytes;
    int fd;  // the body goes to this file, or to `body` when negative
    std::size_t received = 0;
    bool over_limit = false;
    std::string body;
    std::string write_error;
};

size_t collect(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    size_t n = size * count;
    // Checked before anything is stored, so a refused block leaves nothing behind: with a limit of
    // 1048576 and 1048000 bytes received, a block of 1000 would make 1049000 and is refused, while
    // one of 576 still fits.
    if (sink->received + n > sink->max_bytes) {
        sink->over_limit = true;
        return 0;  // makes curl stop with a write error
    }
    sink->received += n;
    if (sink->fd < 0) {
        sink->body.append(data, n);
    } else if (auto s = platform::write_all(sink->fd, std::string_view(data, n)); !s) {
        sink->write_error = s.error();
        return 0;
    }
    return n;
}

Result<FetchResponse> perform(const std::string& url, const FetchLimits& limits, Sink& sink) {
    static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    if (!initialised) return fail("network error: libcurl could not be initialised");
    std::unique_ptr<CURL, EasyCleanup> easy(curl_easy_init());
    if (!easy) return fail("network error: libcurl could not be initialised");
    CURL* c = easy.get();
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
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(limits.min_rate));
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.stall_window.count()));
    // Refuses early when the server declares too large a length; without a declared length, the
    // count in collect enforces the limit.
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_bytes));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, message);

    CURLcode rc = curl_easy_perform(c);
    // The sink's own reasons come first: a 0 from collect arrives here as a plain curl write
    // error, which would hide them.
    if (sink.over_limit || rc == CURLE_FILESIZE_EXCEEDED)
        return fail("network error: answer larger than " + std::to_string(limits.max_bytes) + " bytes");
    if (!sink.write_error.empty()) return fail("cannot write the download: " + sink.write_error);
    // The buffer can stay empty on a failure, hence the fallback to the code's general text.
    if (rc != CURLE_OK) return fail(std::string("network error: ") + (*message ? message : curl_easy_strerror(rc)));
    FetchResponse response;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
    return response;
}

class CurlFetcher final : public Fetcher {
public:
    Result<FetchResponse> fetch(const std::string& url, const FetchLimits& limits) override {
        Sink sink(limits.max_bytes);
        auto answer = perform(url, limits, sink);
        if (answer) answer->body = std::move(sink.body);
        return answer;
    }

    Result<FetchResponse> download(const std::string& url, const FetchLimits& limits,
                                   const std::filesystem::path& to) override {
        // O_EXCL makes an existing file or link at this path an error, so nothing is overwritten
        // or written through a link.
        int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) return fail("cannot create " + to.string() + ": " + std::strerror(errno));
        Sink sink(limits.max_bytes, fd);
        auto answer = perform(url, limits, sink);
        if (::close(fd) != 0 && answer) return fail("cannot write the download: " + std::string(std::strerror(errno)));
        return answer;
    }
};

}  // namespace

std::shared_ptr<Fetcher> curl_fetcher() { return std::make_shared<CurlFetcher>(); }

}  // namespace tevu::updater
