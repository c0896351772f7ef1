#pragma once
// The central directory of a zip file: the authoritative list of its entries,
// in the order the archive's writer gave them. libarchive's seekable zip
// reader walks entries by local header offset instead, so the order and the
// names come from here.
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "internal/result/result.h"

namespace pellora::archive {

struct ZipDirectoryEntry {
  std::string name;             // as stored; may hold "..", a leading "/" or NUL bytes
  bool isDirectory = false;     // a name ending in "/" or a directory mode
  uint32_t permissions = 0;     // rwx bits only (0777 at most); special bits are never kept
  uint16_t flags = 0;           // general-purpose bit flags
  uint16_t method = 0;          // compression method
  uint32_t crc32 = 0;           // CRC-32 of the uncompressed data
  uint64_t compressedSize = 0;
  uint64_t uncompressedSize = 0;
  uint64_t localHeaderOffset = 0;  // absolute offset in the file
};

// Reads the end record (plain or Zip64) and every central directory record of
// the open file `fd` of `fileSize` bytes. Anything that is no single-disk zip
// archive is an error: "zip: not a valid zip file", "zip: truncated central
// directory", "zip: multi-disk archives are not supported", and the like.
Result<std::vector<ZipDirectoryEntry>> ReadZipDirectory(int fd, uint64_t fileSize);

}  // namespace pellora::archive
