/*
 * Fills the table of libarchive functions through load_once and hands out a pointer to it.
 */
#include "platform/archive_library.hpp"

namespace tevu::platform {
namespace {

Status fill(const SharedLibrary& library, Archive& table) {
    TEVU_ARCHIVE_FUNCTIONS(TEVU_LIBRARY_RESOLVE)
    return ok();
}

}  // namespace

Result<const Archive*> archive_library() { return load_once<Archive, fill>(TEVU_ARCHIVE_SONAME); }

}  // namespace tevu::platform
