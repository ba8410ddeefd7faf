/*
 * Names the libarchive functions the program uses in one macro list, and declares the table that
 * holds them. The list is expanded twice: here for the table's slots, and in fill for resolving
 * them.
 */
#pragma once
// libarchive, opened on first use (see platform/shared_library.hpp).
#include <archive.h>
#include <archive_entry.h>

#include "platform/shared_library.hpp"

// clang-format off
#define TEVU_ARCHIVE_FUNCTIONS(X)                                                                                   \
    X(archive_read_new) X(archive_read_free) X(archive_read_support_filter_gzip) X(archive_read_support_format_tar) \
    X(archive_read_open_filename) X(archive_read_next_header) X(archive_read_data_block)                            \
    X(archive_write_disk_new) X(archive_write_disk_set_options) X(archive_write_header) X(archive_write_data_block) \
    X(archive_write_finish_entry) X(archive_write_close) X(archive_write_free) X(archive_error_string)              \
    X(archive_entry_pathname) X(archive_entry_set_pathname) X(archive_entry_hardlink) X(archive_entry_set_hardlink) \
    X(archive_entry_symlink) X(archive_entry_filetype) X(archive_entry_size)
// clang-format on

namespace tevu::platform {

// A function added to the list gets its slot and its lookup together, so the two cannot drift
// apart.
struct Archive {
    TEVU_ARCHIVE_FUNCTIONS(TEVU_LIBRARY_SLOT)
};

// The library; it needs no initialising.
Result<const Archive*> archive_library();

}  // namespace tevu::platform
