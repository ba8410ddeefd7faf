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

// curl_global_init runs before the first handle, whichever thread comes first.
Result<const Curl*> curl_library() { return load_once<Curl, fill>(TEVU_CURL_SONAME); }

}  // namespace tevu::platform
