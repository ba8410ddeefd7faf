/*
 * Fills the libsodium function table and initialises the library through it on first use, then
 * draws random bytes as hex through the same table.
 */
#include "platform/sodium_library.hpp"

#include <string>

namespace tevu::platform {
namespace {

Status fill(const SharedLibrary& library, Sodium& table) {
    TEVU_SODIUM_FUNCTIONS(TEVU_LIBRARY_RESOLVE)
    if (table.sodium_init() < 0)
        return fail(std::string("cannot initialise ") + library.soname() + ": no source of random numbers");
    return ok();
}

}  // namespace

Result<const Sodium*> sodium_library() { return load_once<Sodium, fill>(TEVU_SODIUM_SONAME); }

Result<std::string> random_hex(size_t bytes) {
    auto sodium = sodium_library();
    if (!sodium) return Error{sodium.error()};
    // sodium_bin2hex writes two digits a byte and a terminating zero: 16 bytes need 33 characters,
    // of which 32 are returned.
    std::string random(bytes, '\0'), hex(bytes * 2 + 1, '\0');
    (*sodium)->randombytes_buf(random.data(), bytes);
    (*sodium)->sodium_bin2hex(hex.data(), hex.size(), reinterpret_cast<const unsigned char*>(random.data()), bytes);
    hex.pop_back();  // the terminating zero
    return hex;
}

}  // namespace tevu::platform
