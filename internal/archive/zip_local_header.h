#pragma once
// An entry's local header against its central directory record. The names
// come from the directory and the data from behind the local header: a
// header that tells another story (another name, size, checksum or method)
// would write one entry's bytes under another's name.
#include <cstdint>

#include "internal/archive/zip_directory.h"
#include "internal/result/result.h"

namespace pellora::archive {

// Reads the local header of `entry` from `fd` (a file of `fileSize` bytes)
// and compares its name, method and, unless the sizes follow the data in a
// descriptor, its CRC-32 and sizes with the directory's. A difference is
// "zip: entry <name>: local header <what> differs from the central directory".
Status CheckLocalHeader(int fd, uint64_t fileSize, const ZipDirectoryEntry& entry);

}  // namespace pellora::archive
