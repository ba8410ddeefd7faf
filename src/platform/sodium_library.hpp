#pragma once
// libsodium, opened on first use (see platform/shared_library.hpp).
#include <sodium.h>

#include <cstddef>
#include <string>

#include "platform/shared_library.hpp"

// clang-format off
#define TEVU_SODIUM_FUNCTIONS(X)                                         \
    X(sodium_init) X(randombytes_buf) X(sodium_bin2hex) X(sodium_memcmp) \
    X(crypto_generichash) X(crypto_sign_verify_detached)
// clang-format on

namespace tevu::platform {

struct Sodium {
    TEVU_SODIUM_FUNCTIONS(TEVU_LIBRARY_SLOT)
};

// The library, initialised (its random source opened) before any thread gets its table.
Result<const Sodium*> sodium_library();

// `bytes` random bytes as lower-case hex; the error is the library's.
Result<std::string> random_hex(size_t bytes);

}  // namespace tevu::platform
