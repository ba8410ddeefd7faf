/*
 * Sends HTTP requests through libcurl, turns the answers into UTF-8 text, and checks and encodes
 * what goes into an upload form. send() prepares the client's Shared once, then gives each call
 * its own easy handle and a Transfer on the stack, which on_header and on_body fill while
 * curl_easy_perform runs. Shared holds the caches that concurrent calls have in common, guarded by
 * its mutexes. After the transfer, send() looks at the flags in Transfer before the curl code,
 * because a callback that stops on purpose also makes curl report an error.
 */
#include "platform/http_client.hpp"

#include <gio/gio.h>
#include <iconv.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/curl_library.hpp"
#include "platform/files.hpp"
#include "platform/handle.hpp"
#include "platform/sodium_library.hpp"
#include "platform/text.hpp"

namespace tevu::platform {

namespace {

// Only called on handles the library made, so it is open.
const Curl& curl() { return **curl_library(); }

// handle takes its release function as a template argument fixed at compile time, while curl's
// functions are reached through the opened library. These wrappers bridge the two.
void easy_cleanup(CURL* easy) { curl().curl_easy_cleanup(easy); }
void url_cleanup(CURLU* url) { curl().curl_url_cleanup(url); }
void share_cleanup(CURLSH* share) { curl().curl_share_cleanup(share); }
void slist_free_all(curl_slist* list) { curl().curl_slist_free_all(list); }

}  // namespace

// ---------------------------------------------------------------- shared handle

// Made at the first request rather than with the client, so that the library is not
// opened until something is sent.
struct HttpClient::Shared {
    // One mutex for each kind of shared data, indexed by curl_lock_data, so that a DNS lookup does
    // not wait for the connection cache.
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
    // After the locks, so it goes first: its cleanup takes them.
    handle<CURLSH, share_cleanup> share;
    std::once_flag once;
    std::string error;  // why the first request could not set it up; every later one fails the same
};

namespace {

// `user` is the Shared given as CURLSHOPT_USERDATA. The access kind is ignored: readers exclude
// each other just as writers do.
void lock_shared(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<HttpClient::Shared*>(user)->locks.at(data).lock();
}
void unlock_shared(CURL*, curl_lock_data data, void* user) {
    static_cast<HttpClient::Shared*>(user)->locks.at(data).unlock();
}

// Opens the library and makes the connection cache, once per client.
std::string set_up(HttpClient::Shared& shared) {
    // An empty result means success; anything else is the text that send() reports.
    auto library = curl_library();
    if (!library) return library.error();
    const Curl& c = **library;
    shared.share.reset(c.curl_share_init());
    if (!shared.share) return "could not create the connection cache";
    CURLSH* sh = shared.share.get();
    for (auto data : {CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION}) {
        if (CURLSHcode code = c.curl_share_setopt(sh, CURLSHOPT_SHARE, data); code != CURLSHE_OK)
            return c.curl_share_strerror(code);
    }
    c.curl_share_setopt(sh, CURLSHOPT_LOCKFUNC, lock_shared);
    c.curl_share_setopt(sh, CURLSHOPT_UNLOCKFUNC, unlock_shared);
    // libcurl keeps this address and hands it to the lock callbacks, so Shared must not move. The
    // client holds it through a unique_ptr for that reason.
    c.curl_share_setopt(sh, CURLSHOPT_USERDATA, &shared);
    return {};
}

}  // namespace

// Reports no trouble with the library; that shows in the result of the first send().
std::unique_ptr<HttpClient> HttpClient::create(std::chrono::milliseconds total_timeout) {
    return std::unique_ptr<HttpClient>(new HttpClient(std::make_unique<Shared>(), total_timeout));
}

HttpClient::HttpClient(std::unique_ptr<Shared> shared, std::chrono::milliseconds total_timeout)
    : shared_(std::move(shared)), total_timeout_(total_timeout) {}

HttpClient::~HttpClient() = default;

// ---------------------------------------------------------------- one transfer

namespace {

struct HeaderList {
    handle<curl_slist, slist_free_all> list;
    bool add(const std::string& line) {
        // When this fails the old list is intact and still owned here. When it succeeds the result
        // is usually the same head, so the handle lets go of it first; a plain reset would free
        // the list it was about to hold.
        curl_slist* next = curl().curl_slist_append(list.get(), line.c_str());
        if (!next) return false;
        // The same list, grown (or a new one when there was none).
        list.release();
        list.reset(next);
        return true;
    }
};

// What the header callback learns about the heads of a transfer (1xx, redirects and
// the final answer each have one).
struct Transfer {
    std::optional<int> skip_status;
    bool follows_redirects = false;
    CURL* easy = nullptr;
    // True from the first line of a head to its blank line.
    bool in_head = false;
    bool saw_location = false;
    bool final_head = false;  // a complete head that is the answer (not 1xx, not a redirect)
    bool skipped = false;
    std::string body;
    const HttpRequest::RawBody* raw = nullptr;
    // Bytes accepted so far, counted only for a raw body.
    std::size_t received = 0;
    bool over_limit = false;
    std::string write_error;
};

// Only `text` is lowered, so the prefix must be given in lower case.
bool starts_with_ci(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    return true;
}

// libcurl calls this once for each header line. The first line after a blank one opens a new head
// and clears what the last one left. With redirects followed, a 302 with a Location ends with
// final_head false, and the 200 after it ends with final_head true.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    if (!t.in_head) {
        t.in_head = true;
        t.saw_location = false;
        t.final_head = false;
    }
    if (starts_with_ci(line, "location:")) t.saw_location = true;
    // The blank line closes the head. The decision waits for it because Location may stand on any
    // line before.
    if (line == "\r\n" || line == "\n") {
        t.in_head = false;
        long status = 0;
        curl().curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
        // Both the status and a Location are needed: a 304 without one is an answer, not a
        // redirect.
        bool redirect = t.follows_redirects && status >= 300 && status < 400 && t.saw_location;
        t.final_head = status >= 200 && !redirect;
        if (t.final_head && t.skip_status && status == *t.skip_status) {
            t.skipped = true;
            return 0;  // stops the transfer before the body
        }
    }
    return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    size_t n = size * count;
    if (t.raw) {
        // Checked before anything is stored, so no byte past the limit reaches the file or the
        // string. With a limit of 10 and 8 received, a piece of 4 makes 12 and stops; a piece of 2
        // just fits.
        if (t.received + n > t.raw->max_bytes) {
            t.over_limit = true;
            return 0;  // stops the transfer
        }
        t.received += n;
        if (t.raw->file >= 0) {
            // A failed write is kept as text, since libcurl would only report that the callback
            // refused the data.
            if (auto s = write_all(t.raw->file, std::string_view(data, n)); !s) {
                t.write_error = s.error();
                return 0;
            }
            return n;
        }
    }
    t.body.append(data, n);
    return n;
}

// libcurl calls this during the transfer, also while no data moves, so another thread can end it
// by setting the flag. A nonzero result gives CURLE_ABORTED_BY_CALLBACK.
int on_progress(void* stop, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<const std::atomic<bool>*>(stop)->load() ? 1 : 0;
}

bool env_set(const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
}

// libcurl reads the proxy variables itself; without them ask the desktop's settings.
std::optional<std::string> desktop_proxy(const std::string& url) {
    // HTTP_PROXY in capitals is not listed because libcurl does not read it either.
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        if (env_set(name)) return std::nullopt;
    GProxyResolver* resolver = g_proxy_resolver_get_default();
    if (!resolver) return std::nullopt;
    GError* error = nullptr;
    gchar** proxies = g_proxy_resolver_lookup(resolver, url.c_str(), nullptr, &error);
    if (error) g_error_free(error);
    std::optional<std::string> proxy;
    if (proxies && proxies[0] && std::strcmp(proxies[0], "direct://") != 0) proxy = proxies[0];
    g_strfreev(proxies);
    return proxy;
}

// Spaces, control characters and non-ASCII bytes cannot stand in a request line; they
// are percent-encoded (as browsers do) rather than refused. Everything else, "%" and
// reserved characters included, is sent as given.
std::string escape_unsafe_bytes(std::string_view url) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(url.size());
    for (char ch : url) {
        auto c = static_cast<unsigned char>(ch);
        // A space becomes "%20" and the two UTF-8 bytes of "é" become "%C3%A9". As "%" itself
        // passes, an address that is already encoded is not encoded twice.
        if (c <= 0x20 || c >= 0x7F) {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        } else {
            out += ch;
        }
    }
    return out;
}

// Methods whose requests carry no content by their definition.
bool bodyless_method(const std::string& method) {
    return method == "GET" || method == "HEAD" || method == "DELETE" || method == "CONNECT";
}

std::string content_type_of(CURL* easy) {
    char* type = nullptr;
    curl().curl_easy_getinfo(easy, CURLINFO_CONTENT_TYPE, &type);
    // The text belongs to the easy handle, so it is copied before the handle goes.
    return type ? type : "";
}

}  // namespace

// Blocks until the transfer ends. A failure is NoResponse until the head of the final answer is
// complete and BodyRead after that, so the caller can tell whether the server had answered.
HttpOutcome HttpClient::send(const HttpRequest& request) const {
    using Kind = HttpFailure::Kind;
    // Concurrent first calls wait here until set_up has finished, so the error can be read
    // afterwards without a lock.
    std::call_once(shared_->once, [this] { shared_->error = set_up(*shared_); });
    if (!shared_->error.empty()) return HttpFailure{Kind::NoResponse, shared_->error};
    const Curl& c = curl();
    handle<CURL, easy_cleanup> easy(c.curl_easy_init());
    handle<CURLU, url_cleanup> url(c.curl_url());
    if (!easy || !url) return HttpFailure{Kind::NoResponse, "out of memory"};

    // No scheme guessing: an address without one is not a URL.
    if (CURLUcode code =
            c.curl_url_set(url.get(), CURLUPART_URL, escape_unsafe_bytes(request.url).c_str(), CURLU_PATH_AS_IS);
        code != CURLUE_OK)
        return HttpFailure{Kind::NoResponse, std::string("invalid URL: ") + c.curl_url_strerror(code)};

    // libcurl keeps a pointer to this list and does not copy it, so it has to live until the
    // transfer is over. The same holds for `t`, `error` and the request's body.
    HeaderList headers;
    for (const auto& h : request.headers)
        if (!headers.add(h.name + ": " + h.value)) return HttpFailure{Kind::NoResponse, "out of memory"};
    // Servers wait for, or refuse, a POST or PUT that does not say its body is empty.
    if (!request.body && !bodyless_method(request.method) && !headers.add("Content-Length: 0"))
        return HttpFailure{Kind::NoResponse, "out of memory"};
    // A large body would otherwise wait for a "100 Continue" that many servers never send.
    if (request.body && !headers.add("Expect:")) return HttpFailure{Kind::NoResponse, "out of memory"};

    Transfer t;
    t.skip_status = request.skip_body_of_status;
    // A redirected POST would come back as a GET without its body, and its answer would
    // pass for the answer to the POST: other methods get the redirect itself.
    t.follows_redirects = request.method == "GET" || request.method == "HEAD";
    t.easy = easy.get();
    // Starts empty, so that a first byte other than zero shows that libcurl wrote a message.
    char error[CURL_ERROR_SIZE] = {0};
    CURL* h = easy.get();
    c.curl_easy_setopt(h, CURLOPT_CURLU, url.get());
    c.curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // Holds for the target of each redirect, so an answer cannot lead the client to a file or
    // another protocol.
    c.curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    c.curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, t.follows_redirects ? 1L : 0L);
    // Dot segments as in "/a/../b" are sent as written instead of being folded.
    c.curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
    // An eleventh redirect fails the transfer, and as no final head was seen it is reported as
    // NoResponse.
    c.curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    // Signals act on the whole process, so libcurl must not use them for timeouts when several
    // threads send.
    c.curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // Covers the whole transfer, redirects and body included. The request's own limit goes before
    // the client's, and libcurl takes 0 as no limit.
    c.curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.value_or(total_timeout_).count()));
    // Ends a transfer that stays below the rate for the whole window, so a stalled download need
    // not run into the total timeout.
    if (request.speed_floor) {
        c.curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(request.speed_floor->min_rate));
        c.curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.speed_floor->window.count()));
    }
    if (request.stop) {
        // libcurl leaves the progress callback alone unless this is turned off.
        c.curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
        c.curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
        c.curl_easy_setopt(h, CURLOPT_XFERINFODATA, request.stop);
    }
    if (request.raw_body) {
        t.raw = &*request.raw_body;
        // Refuses an answer by its declared length before any of the body arrives. on_body still
        // counts, for answers that declare none.
        c.curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.raw_body->max_bytes));
    }
    c.curl_easy_setopt(h, CURLOPT_SHARE, shared_->share.get());
    c.curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
    c.curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.list.get());
    // A proxy's reply to CONNECT has a head of its own. Without this, on_header would take its 200
    // for the final answer.
    c.curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    c.curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    c.curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    c.curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    c.curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);

    if (request.body) {
        // The explicit size lets the body hold zero bytes; without it libcurl would measure the
        // data as a C string.
        c.curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
        c.curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body->data());
    }
    if (request.method == "HEAD" && !request.body) {
        // Tells libcurl to expect no body. With HEAD merely set as the method name, it would wait
        // for the content the headers announce.
        c.curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else if (request.method != (request.body ? "POST" : "GET")) {
        // libcurl sends POST when there is a body and GET otherwise, so only other methods need
        // naming. A PUT with a body is sent like a POST under another name, a DELETE without one
        // like a GET.
        c.curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }

    // libcurl copies the string, so it may end with this statement.
    if (auto proxy = desktop_proxy(request.url)) c.curl_easy_setopt(h, CURLOPT_PROXY, proxy->c_str());

    CURLcode code = c.curl_easy_perform(h);
    long status = 0;
    c.curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    // First of all, because stopping in on_header makes the curl code an error although the call
    // succeeded.
    if (t.skipped) return HttpResponse{static_cast<int>(status), {}, true};
    // The limit can be hit in two ways: counted in on_body, or declared by the server and refused
    // by libcurl.
    if (t.raw && (t.over_limit || code == CURLE_FILESIZE_EXCEEDED))
        return HttpFailure{Kind::BodyRead, "answer larger than " + std::to_string(t.raw->max_bytes) + " bytes"};
    if (!t.write_error.empty()) return HttpFailure{Kind::BodyRead, "cannot write the body: " + t.write_error};
    if (code == CURLE_ABORTED_BY_CALLBACK)
        return HttpFailure{t.final_head ? Kind::BodyRead : Kind::NoResponse, "stopped"};
    if (code != CURLE_OK) {
        // The buffer usually says more than the general text for the code, such as which host
        // could not be reached.
        std::string description = error[0] ? std::string(error) : std::string(c.curl_easy_strerror(code));
        return HttpFailure{t.final_head ? Kind::BodyRead : Kind::NoResponse, std::move(description)};
    }
    // Raw bytes are handed over undecoded. The body is empty here when it was written to a file.
    if (t.raw) return HttpResponse{static_cast<int>(status), std::move(t.body), false};
    return HttpResponse{static_cast<int>(status), decode_body(t.body, content_type_of(h)), false};
}

// ---------------------------------------------------------------- text of a body

namespace {

std::string utf16_lossy(std::string_view in, bool big_endian) {
    std::string out;
    out.reserve(in.size());
    // Reads the bytes at i and i + 1; each caller checks first that both exist.
    auto unit = [&](size_t i) -> char32_t {
        auto a = static_cast<unsigned char>(in[i]), b = static_cast<unsigned char>(in[i + 1]);
        return big_endian ? (a << 8 | b) : (b << 8 | a);
    };
    size_t i = 0;
    for (; i + 1 < in.size(); i += 2) {
        char32_t u = unit(i);
        if (u >= 0xD800 && u <= 0xDBFF) {
            // A pair takes four bytes. If the second unit is missing or is no low surrogate, only
            // the first is replaced, and the next round judges the second by itself.
            if (i + 3 < in.size()) {
                char32_t low = unit(i + 2);
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    // For D83D DE00: 0x3D shifted left by 10 is 0xF400, plus 0x200 and 0x10000
                    // gives U+1F600.
                    append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                    i += 2;
                    continue;
                }
            }
            append_utf8(out, kReplacementCharacter);
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            append_utf8(out, kReplacementCharacter);
        } else {
            append_utf8(out, u);
        }
    }
    // An odd last byte is half a unit and becomes one replacement character.
    if (i < in.size()) append_utf8(out, kReplacementCharacter);
    return out;
}

// Any other character set through iconv; false when iconv does not know it.
bool iconv_lossy(std::string_view in, const std::string& charset, std::string& out) {
    iconv_t cd = iconv_open("UTF-8", charset.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    out.clear();
    std::string chunk(4096, '\0');
    auto* src = const_cast<char*>(in.data());
    size_t left = in.size();
    while (left > 0) {
        char* dst = chunk.data();
        size_t room = chunk.size();
        // Moves src and left past what it converted, which is what ends the loop. On an error the
        // output made before it still counts, so the chunk is appended before the result is looked
        // at.
        size_t r = iconv(cd, &src, &left, &dst, &room);
        out.append(chunk.data(), chunk.size() - room);
        if (r != static_cast<size_t>(-1)) continue;
        // The chunk is full; the next round goes on with an empty one.
        if (errno == E2BIG) continue;
        append_utf8(out, kReplacementCharacter);
        if (errno == EINVAL) break;  // cut short at the end
        ++src, --left;               // EILSEQ: skip the byte
        // Puts the converter back into its initial shift state, so the bad byte does not colour
        // what follows.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    iconv_close(cd);
    return true;
}

std::string lower_trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    std::string out(s);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The media type before the first semicolon is skipped and the first charset parameter wins: from
// text/html; Charset="ISO-8859-2" comes iso-8859-2, lowered and without its quotes.
std::string charset_of(std::string_view content_type) {
    size_t pos = 0;
    while ((pos = content_type.find(';', pos)) != std::string_view::npos) {
        ++pos;
        size_t end = content_type.find(';', pos);
        std::string_view param = content_type.substr(pos, end == std::string_view::npos ? end : end - pos);
        size_t eq = param.find('=');
        if (eq != std::string_view::npos && lower_trimmed(param.substr(0, eq)) == "charset") {
            std::string value = lower_trimmed(param.substr(eq + 1));
            // At least two characters, so that a lone quote is not taken for both ends.
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
                value = value.substr(1, value.size() - 2);
            return value;
        }
    }
    return {};
}

}  // namespace

// A byte order mark outranks the declared charset and is left out of the text. Bad input never
// fails: it turns into replacement characters.
std::string decode_body(std::string_view bytes, std::string_view content_type) {
    if (bytes.starts_with("\xEF\xBB\xBF")) return utf8_lossy(bytes.substr(3));
    if (bytes.starts_with("\xFF\xFE")) return utf16_lossy(bytes.substr(2), false);
    if (bytes.starts_with("\xFE\xFF")) return utf16_lossy(bytes.substr(2), true);

    static const std::vector<std::string_view> utf8 = {"", "utf-8", "utf8", "unicode-1-1-utf-8"};
    // Without a mark, plain "utf-16" is read as little-endian; big-endian needs its own label.
    static const std::vector<std::string_view> utf16le = {"utf-16", "utf-16le", "ucs-2", "unicode", "csunicode"};
    // Browsers read these labels as windows-1252, and so do servers that send them.
    static const std::vector<std::string_view> latin = {"us-ascii",   "ascii",        "iso-8859-1", "iso8859-1",
                                                        "iso_8859-1", "latin1",       "l1",         "cp1252",
                                                        "x-cp1252",   "windows-1252", "cp819",      "ibm819"};
    std::string label = charset_of(content_type);
    auto is = [&](const std::vector<std::string_view>& names) {
        return std::find(names.begin(), names.end(), label) != names.end();
    };
    if (is(utf8)) return utf8_lossy(bytes);
    if (is(utf16le)) return utf16_lossy(bytes, false);
    if (label == "utf-16be") return utf16_lossy(bytes, true);
    std::string out;
    // A charset that iconv does not know falls through to UTF-8.
    if (iconv_lossy(bytes, is(latin) ? "WINDOWS-1252" : label, out)) return out;
    return utf8_lossy(bytes);
}

// ---------------------------------------------------------------- status and grammar

std::string status_text(int status) {
    static const std::pair<int, const char*> phrases[] = {
        {100, "Continue"},
        {101, "Switching Protocols"},
        {102, "Processing"},
        {103, "Early Hints"},
        {200, "OK"},
        {201, "Created"},
        {202, "Accepted"},
        {203, "Non Authoritative Information"},
        {204, "No Content"},
        {205, "Reset Content"},
        {206, "Partial Content"},
        {207, "Multi-Status"},
        {208, "Already Reported"},
        {226, "IM Used"},
        {300, "Multiple Choices"},
        {301, "Moved Permanently"},
        {302, "Found"},
        {303, "See Other"},
        {304, "Not Modified"},
        {305, "Use Proxy"},
        {307, "Temporary Redirect"},
        {308, "Permanent Redirect"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {402, "Payment Required"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {406, "Not Acceptable"},
        {407, "Proxy Authentication Required"},
        {408, "Request Timeout"},
        {409, "Conflict"},
        {410, "Gone"},
        {411, "Length Required"},
        {412, "Precondition Failed"},
        {413, "Payload Too Large"},
        {414, "URI Too Long"},
        {415, "Unsupported Media Type"},
        {416, "Range Not Satisfiable"},
        {417, "Expectation Failed"},
        {418, "I'm a teapot"},
        {421, "Misdirected Request"},
        {422, "Unprocessable Entity"},
        {423, "Locked"},
        {424, "Failed Dependency"},
        {425, "Too Early"},
        {426, "Upgrade Required"},
        {428, "Precondition Required"},
        {429, "Too Many Requests"},
        {431, "Request Header Fields Too Large"},
        {451, "Unavailable For Legal Reasons"},
        {500, "Internal Server Error"},
        {501, "Not Implemented"},
        {502, "Bad Gateway"},
        {503, "Service Unavailable"},
        {504, "Gateway Timeout"},
        {505, "HTTP Version Not Supported"},
        {506, "Variant Also Negotiates"},
        {507, "Insufficient Storage"},
        {508, "Loop Detected"},
        {510, "Not Extended"},
        {511, "Network Authentication Required"},
    };
    for (const auto& [code, phrase] : phrases)
        if (code == status) return std::to_string(status) + " " + phrase;
    return std::to_string(status) + " <unknown status code>";
}

namespace {

bool is_tchar(char c) {
    // strchr also finds the string's closing zero, so a zero byte would pass here. token_length
    // rules it out before asking.
    return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

// Length of the token at the start of `s`, 0 when there is none. Callers compare it with the size
// before they look at the character after it.
size_t token_length(std::string_view s) {
    size_t n = 0;
    while (n < s.size() && s[n] != '\0' && is_tchar(s[n])) ++n;
    return n;
}

void skip_ows(std::string_view& s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
}

// DQUOTE *( qdtext / quoted-pair ) DQUOTE; false when malformed.
bool skip_quoted(std::string_view& s) {
    // `s` moves past the closing quote only on success; a failure leaves it where it was.
    if (s.empty() || s.front() != '"') return false;
    for (size_t i = 1; i < s.size(); ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c == '"') {
            s.remove_prefix(i + 1);
            return true;
        }
        // The character after a backslash is taken with it, so an escaped quote does not end the
        // string. A backslash at the very end has nothing to escape and is malformed.
        if (c == '\\') {
            if (++i >= s.size()) return false;
            c = static_cast<unsigned char>(s[i]);
            if (c < 0x20 && c != '\t') return false;
            if (c == 0x7F) return false;
        } else if ((c < 0x20 && c != '\t') || c == 0x7F) {
            return false;
        }
    }
    return false;
}

}  // namespace

bool is_token(std::string_view text) { return !text.empty() && token_length(text) == text.size(); }

// Eats the view from the left. For "text/plain; charset=utf-8" it takes "text", the slash and
// "plain", then the semicolon, "charset", the equals sign and "utf-8", and succeeds because
// nothing is left. "text" alone fails for want of a slash, and "text/plain " because a space must
// lead to a semicolon.
bool is_media_type(std::string_view s) {
    size_t n = token_length(s);
    if (n == 0 || n >= s.size() || s[n] != '/') return false;
    s.remove_prefix(n + 1);
    n = token_length(s);
    if (n == 0) return false;
    s.remove_prefix(n);
    // *( OWS ";" OWS [ token "=" ( token / quoted-string ) ] )
    while (!s.empty()) {
        skip_ows(s);
        if (s.empty() || s.front() != ';') return false;
        s.remove_prefix(1);
        skip_ows(s);
        // The grammar allows an empty parameter, so "a/b;" and "a/b;;c=d" both pass.
        if (s.empty() || s.front() == ';' || s.front() == ' ' || s.front() == '\t') continue;
        n = token_length(s);
        // A parameter name needs its equals sign right after it: "a/b;c" and "a/b;c =d" are
        // refused.
        if (n == 0 || n >= s.size() || s[n] != '=') return false;
        s.remove_prefix(n + 1);
        if (!s.empty() && s.front() == '"') {
            if (!skip_quoted(s)) return false;
        } else {
            n = token_length(s);
            if (n == 0) return false;
            s.remove_prefix(n);
        }
    }
    return true;
}

// ---------------------------------------------------------------- multipart form

namespace {

// A form-data header cannot carry these; escaped as browsers do.
std::string escape_form_name(std::string_view name) {
    std::string out;
    for (char c : name) {
        // Unescaped, a quote would end the name early and a line break would start a new header
        // line. A name such as a"b is sent as a%22b.
        if (c == '"')
            out += "%22";
        else if (c == '\r')
            out += "%0D";
        else if (c == '\n')
            out += "%0A";
        else
            out += c;
    }
    return out;
}

}  // namespace

// The boundary is used as given, so the caller must choose one that does not occur in the data.
Result<EncodedForm> encode_form(const FormFile& file, std::string_view boundary) {
    // The type is copied into a header line as it stands. The grammar admits no line breaks, so
    // one that passes cannot begin another header.
    if (!is_media_type(file.content_type))
        return fail("invalid media type for the form part: \"" + file.content_type + "\"");
    EncodedForm form;
    form.content_type = "multipart/form-data; boundary=" + std::string(boundary);
    std::string& b = form.body;
    b.reserve(file.data.size() + 256);
    b += "--";
    b += boundary;
    b += "\r\nContent-Disposition: form-data; name=\"" + escape_form_name(file.field_name) + "\"; filename=\"" +
         escape_form_name(file.filename) + "\"\r\n";
    b += "Content-Type: " + file.content_type + "\r\n\r\n";
    b += file.data;
    // This line break belongs to the delimiter, so the receiver does not count it as part of the
    // file.
    b += "\r\n--";
    b += boundary;
    // The two closing dashes mark the last delimiter of the form.
    b += "--\r\n";
    return form;
}

Result<EncodedForm> encode_form(const FormFile& file) {
    // Fails rather than falling back to a fixed boundary, which the file might contain.
    auto random = random_hex(16);
    if (!random) return fail("no source of random numbers for the form boundary: " + random.error());
    return encode_form(file, "tevu-form-" + *random);
}

}  // namespace tevu::platform
