// The sync run's two service requests: bearer token, one retry after a first 401,
// every failure turned into one text.
#include <cstdio>
#include <string>

#include "config.hpp"
#include "eventkit/sync.hpp"
#include "eventkit/text.hpp"

namespace tevu::eventkit {
using nlohmann::json;

namespace {

const char* reason_phrase(long status) {
    switch (status) {
        case 100: return "Continue";
        case 101: return "Switching Protocols";
        case 102: return "Processing";
        case 103: return "Early Hints";
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 203: return "Non Authoritative Information";
        case 204: return "No Content";
        case 205: return "Reset Content";
        case 206: return "Partial Content";
        case 207: return "Multi-Status";
        case 208: return "Already Reported";
        case 226: return "IM Used";
        case 300: return "Multiple Choices";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 305: return "Use Proxy";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 407: return "Proxy Authentication Required";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 412: return "Precondition Failed";
        case 413: return "Payload Too Large";
        case 414: return "URI Too Long";
        case 415: return "Unsupported Media Type";
        case 416: return "Range Not Satisfiable";
        case 417: return "Expectation Failed";
        case 418: return "I'm a teapot";
        case 421: return "Misdirected Request";
        case 422: return "Unprocessable Entity";
        case 423: return "Locked";
        case 424: return "Failed Dependency";
        case 425: return "Too Early";
        case 426: return "Upgrade Required";
        case 428: return "Precondition Required";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 451: return "Unavailable For Legal Reasons";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 505: return "HTTP Version Not Supported";
        case 506: return "Variant Also Negotiates";
        case 507: return "Insufficient Storage";
        case 508: return "Loop Detected";
        case 510: return "Not Extended";
        case 511: return "Network Authentication Required";
        default: return nullptr;
    }
}

// get and post differ only in method, body and the word in their texts.
Result<json> request(SyncSession& session, std::string_view method, std::string_view path,
                     const std::optional<std::string>& body, std::string_view word) {
    const std::string url = session.api_base() + std::string(path);
    for (int attempt = 1;; ++attempt) {
        auto token = session.valid_token();
        if (!token) return fail(token.error());
        auto reply = session.send(method, url, *token, body);
        if (!reply) {
            std::string line = "tevu: eventkit network error \u2014 " + reply.error() + "\n";
            std::fputs(line.c_str(), stderr);
            return fail(unreachable_sentence());
        }
        if (reply->status == 401 && attempt == 1) {
            session.invalidate();
            continue;
        }
        if (!reply->body) return fail(reply->read_error);
        const std::string text = utf8_lossy(*reply->body);
        std::string trimmed(trim_unicode(text));
        if (reply->status < 200 || reply->status > 299)
            return fail(std::string(word) + " failed (" + status_line(reply->status) + "): " + trimmed);
        json value = json::parse(text, nullptr, false);
        if (value.is_discarded()) return fail(std::string(word) + " failed: " + trimmed);
        return value;
    }
}

}  // namespace

std::string status_line(long status) {
    const char* reason = reason_phrase(status);
    return std::to_string(status) + " " + (reason ? reason : "<unknown status code>");
}

std::string unreachable_sentence() {
    return "Couldn\u2019t reach " + std::string(BRAND) + " \u2014 it\u2019ll retry.";
}

Result<json> get(SyncSession& session, std::string_view path) {
    return request(session, "GET", path, std::nullopt, "query");
}

Result<json> post(SyncSession& session, std::string_view path, const json& body) {
    return request(session, "POST", path, body.dump(-1, ' ', false, json::error_handler_t::replace), "sync");
}

}  // namespace tevu::eventkit
