/*
 * Confirms that the header in front of an entry's data tells the same story as the directory
 * record, before any data is decoded. CheckLocalHeader reads the fixed 30 bytes first, then the
 * name whose length they give, and stops at the first mismatch. It keeps no state, and its
 * positioned reads leave the descriptor's offset alone.
 */
#include "internal/archive/zip_local_header.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "internal/archive/zip_fields.h"

namespace pellora::archive {
namespace {

using namespace zipfields;

constexpr uint32_t kLocalSignature = 0x04034b50;
constexpr size_t kLocalHeaderSize = 30;
constexpr uint16_t kSizesInDescriptor = 0x0008;
constexpr uint32_t kZip64Marker = 0xffffffff;


Error Differs(const ZipDirectoryEntry& entry, const char* what) {
  return Error("zip: entry " + entry.name + ": local header " + what + " differs from the central directory");
}

// A 32-bit size field of the local header; all ones defers to its Zip64
// extra field, which the data check after reading covers.
bool SizeDiffers(uint32_t local, uint64_t central) { return local != kZip64Marker && local != central; }

}  // namespace

Status CheckLocalHeader(int fd, uint64_t fileSize, const ZipDirectoryEntry& entry) {
  unsigned char h[kLocalHeaderSize];
  if (Status s = ReadAt(fd, entry.localHeaderOffset, h, sizeof h); !s.ok()) return s;
  if (U32(h) != kLocalSignature) return Error("zip: entry " + entry.name + ": local header missing");
  const size_t nameLength = U16(h + 26);
  if (nameLength != entry.name.size() || entry.localHeaderOffset + kLocalHeaderSize + nameLength > fileSize)
    return Differs(entry, "name");
  // The length already equals the directory name's, so this allocation is bounded by it. The
  // string comparison below also covers embedded NUL bytes.
  std::string name(nameLength, '\0');
  if (Status s = ReadAt(fd, entry.localHeaderOffset + kLocalHeaderSize,
                        reinterpret_cast<unsigned char*>(name.data()), nameLength);
      !s.ok())
    return s;
  if (name != entry.name) return Differs(entry, "name");
  if (U16(h + 8) != entry.method) return Differs(entry, "compression method");
  // The CRC-32 and sizes then follow the data, so the fields here are not compared; ZipEntryReader
  // still holds the decoded data against the directory.
  if ((U16(h + 6) & kSizesInDescriptor) != 0) return {};
  if (U32(h + 14) != entry.crc32) return Differs(entry, "CRC-32");
  // A local 100 against a central 120 is refused, while 0xffffffff passes whatever the directory
  // says.
  if (SizeDiffers(U32(h + 18), entry.compressedSize)) return Differs(entry, "compressed size");
  if (SizeDiffers(U32(h + 22), entry.uncompressedSize)) return Differs(entry, "size");
  return {};
}

}  // namespace pellora::archive
