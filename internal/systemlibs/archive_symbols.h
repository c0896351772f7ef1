#pragma once
// The libarchive functions the programs call, resolved by name when
// libarchive is opened (system_libraries.h). Only the types and constants
// come from libarchive's headers; nothing of libarchive is linked.
#include <archive.h>
#include <archive_entry.h>

namespace pellora::systemlibs {

// The one symbol table: X(name, return type, parameter list).
#define PELLORA_ARCHIVE_SYMBOLS(X)                                                                 \
  X(archive_read_new, struct archive*, ())                                                         \
  X(archive_read_free, int, (struct archive * a))                                                  \
  X(archive_read_support_format_tar, int, (struct archive * a))                                    \
  X(archive_read_support_format_zip_streamable, int, (struct archive * a))                         \
  X(archive_read_open, int,                                                                        \
    (struct archive * a, void* data, archive_open_callback* open, archive_read_callback* read,    \
     archive_close_callback* close))                                                               \
  X(archive_read_open2, int,                                                                       \
    (struct archive * a, void* data, archive_open_callback* open, archive_read_callback* read,    \
     archive_skip_callback* skip, archive_close_callback* close))                                  \
  X(archive_read_next_header, int, (struct archive * a, struct archive_entry * *entry))           \
  X(archive_read_data_block, int,                                                                  \
    (struct archive * a, const void** buffer, size_t* size, la_int64_t* offset))                  \
  X(archive_error_string, const char*, (struct archive * a))                                       \
  X(archive_set_error, void, (struct archive * a, int number, const char* format, ...))           \
  X(archive_entry_filetype, __LA_MODE_T, (struct archive_entry * entry))                           \
  X(archive_entry_hardlink, const char*, (struct archive_entry * entry))                           \
  X(archive_entry_sparse_count, int, (struct archive_entry * entry))                               \
  X(archive_entry_pathname, const char*, (struct archive_entry * entry))                           \
  X(archive_entry_pathname_utf8, const char*, (struct archive_entry * entry))                      \
  X(archive_entry_size, la_int64_t, (struct archive_entry * entry))                                \
  X(archive_entry_size_is_set, int, (struct archive_entry * entry))                                \
  X(archive_entry_is_encrypted, int, (struct archive_entry * entry))                               \
  X(archive_filter_bytes, la_int64_t, (struct archive * a, int n))

// Typed pointers, prefixed so that nothing calls a libarchive symbol by its
// own name. Empty until LoadArchive has succeeded.
#define PELLORA_ARCHIVE_POINTER(name, ret, params) inline ret(*dl_##name) params = nullptr;
PELLORA_ARCHIVE_SYMBOLS(PELLORA_ARCHIVE_POINTER)
#undef PELLORA_ARCHIVE_POINTER

}  // namespace pellora::systemlibs
