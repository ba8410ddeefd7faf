#pragma once
// libcurl, opened on first use (see platform/shared_library.hpp).
#include <curl/curl.h>

#include "platform/shared_library.hpp"

// clang-format off
#define TEVU_CURL_FUNCTIONS(X)                                                                           \
    X(curl_global_init)                                                                                  \
    X(curl_easy_init) X(curl_easy_cleanup) X(curl_easy_setopt) X(curl_easy_getinfo) X(curl_easy_perform) \
    X(curl_easy_strerror)                                                                                \
    X(curl_share_init) X(curl_share_cleanup) X(curl_share_setopt) X(curl_share_strerror)                 \
    X(curl_slist_append) X(curl_slist_free_all)                                                          \
    X(curl_url) X(curl_url_cleanup) X(curl_url_set) X(curl_url_strerror)
// clang-format on

namespace tevu::platform {

struct Curl {
    TEVU_CURL_FUNCTIONS(TEVU_LIBRARY_SLOT)
};

// The library, globally initialised before any thread gets its table.
Result<const Curl*> curl_library();

}  // namespace tevu::platform
