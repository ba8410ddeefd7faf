#pragma once
// The process's one HTTP client: libcurl easy transfers over a shared cache of
// connections, DNS answers and TLS sessions; proxies from the environment, else from
// GIO's proxy resolver; one total time limit per request.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/result.hpp"

namespace tevu::platform {

struct HttpHeader {
    std::string name;
    std::string value;
};

struct HttpRequest {
    std::string method;  // sent exactly as written
    std::string url;
    std::vector<HttpHeader> headers;
    std::optional<std::string> body;  // none: no body at all
    // When the final answer has this status, the transfer stops after its head and
    // the body is never read (a request that is about to be repeated).
    std::optional<int> skip_body_of_status;

    // A body of bytes rather than text (a download): kept as it came, never decoded,
    // at most max_bytes of it, and written to `file` (an open descriptor) instead of
    // memory when one is given.
    struct RawBody {
        std::size_t max_bytes;
        int file = -1;
    };
    std::optional<RawBody> raw_body = std::nullopt;
    // In place of the client's total time limit.
    std::optional<std::chrono::milliseconds> timeout = std::nullopt;
    // The transfer is given up when it stays slower than min_rate bytes a second for a
    // whole window: a server that trickles a byte now and then cannot hold it.
    struct SpeedFloor {
        std::size_t min_rate;
        std::chrono::seconds window;
    };
    std::optional<SpeedFloor> speed_floor = std::nullopt;
    // The transfer is given up, as "stopped", soon after this is set (libcurl looks at it
    // about once a second, also while nothing arrives).
    const std::atomic<bool>* stop = nullptr;
};

struct HttpResponse {
    int status = 0;
    std::string text;  // the body decoded to UTF-8 (see decode_body); raw bytes for a raw_body
                       // request, empty when they went to its file
    bool body_skipped = false;
};

struct HttpFailure {
    enum class Kind {
        NoResponse,  // nothing came back: connect, name lookup, TLS, time limit, bad URL
        BodyRead,    // the head came, reading the body failed (or it was over a raw body's limit)
    };
    Kind kind;
    std::string description;
};

using HttpOutcome = std::variant<HttpResponse, HttpFailure>;

class HttpClient {
public:
    // libcurl is opened, and the connection cache made, at the first request: a client
    // costs the start-up nothing, and when they cannot be, each request fails saying why.
    static std::unique_ptr<HttpClient> create(std::chrono::milliseconds total_timeout);
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Blocking; safe to call from many threads at once.
    HttpOutcome send(const HttpRequest& request) const;

    struct Shared;  // the libcurl share handle and its locks

private:
    explicit HttpClient(std::unique_ptr<Shared> shared, std::chrono::milliseconds total_timeout);
    std::unique_ptr<Shared> shared_;
    std::chrono::milliseconds total_timeout_;
};

// The body's bytes as UTF-8 text: a byte-order mark picks UTF-8 or UTF-16 and is
// dropped; otherwise the content type's charset, UTF-8 when it names none or one we
// cannot decode. Undecodable bytes become U+FFFD.
std::string decode_body(std::string_view bytes, std::string_view content_type);

// "404 Not Found"; "<unknown status code>" stands in for a phrase we do not know.
std::string status_text(int status);

// RFC 9110 token characters, at least one.
bool is_token(std::string_view text);

// type "/" subtype, optionally followed by ";" parameters (RFC 9110 media-type).
bool is_media_type(std::string_view text);

// One file of a multipart/form-data body (RFC 7578).
struct FormFile {
    std::string field_name;
    std::string filename;
    std::string content_type;
    std::string data;
};

struct EncodedForm {
    std::string content_type;  // multipart/form-data; boundary=...
    std::string body;
};

// The error is the client's description of an unusable part (a bad media type).
Result<EncodedForm> encode_form(const FormFile& file, std::string_view boundary);
// The same with a fresh random boundary.
Result<EncodedForm> encode_form(const FormFile& file);

}  // namespace tevu::platform
