#include "platform/archive_library.hpp"

namespace tevu::platform {
namespace {

Status fill(const SharedLibrary& library, Archive& table) {
    TEVU_ARCHIVE_FUNCTIONS(TEVU_LIBRARY_RESOLVE)
    return ok();
}

}  // namespace

Result<const Archive*> archive_library() {
    static const Result<Archive> loaded = load_table<Archive>(TEVU_ARCHIVE_SONAME, fill);
    return table_of(loaded);
}

}  // namespace tevu::platform
