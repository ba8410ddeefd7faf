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

}  // namespace tevu::platform
