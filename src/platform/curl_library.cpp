#include "platform/curl_library.hpp"

#include <string>

namespace tevu::platform {
namespace {

Status fill(const SharedLibrary& library, Curl& table) {
    TEVU_CURL_FUNCTIONS(TEVU_LIBRARY_RESOLVE)
    if (CURLcode code = table.curl_global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK)
        return fail(std::string("cannot initialise ") + library.soname() + ": " + table.curl_easy_strerror(code));
    return ok();
}

}  // namespace

Result<const Curl*> curl_library() {
    // A function's static is built once, by the first caller, while any other waits:
    // curl_global_init runs before the first handle whichever thread comes first.
    static const Result<Curl> loaded = load_table<Curl>(TEVU_CURL_SONAME, fill);
    return table_of(loaded);
}

}  // namespace tevu::platform
