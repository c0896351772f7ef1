#include "internal/archive/zip_directory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "internal/archive/zip_fields.h"

namespace pellora::archive {
namespace {

using namespace zipfields;

constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kZip64EndSignature = 0x06064b50;
constexpr uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr size_t kEndSize = 22;
constexpr size_t kZip64LocatorSize = 20;
constexpr size_t kZip64EndSize = 56;
constexpr size_t kCentralSize = 46;
constexpr size_t kLocalHeaderSize = 30;
constexpr size_t kMaxCommentSize = 0xffff;


Error Invalid() { return Error("zip: not a valid zip file"); }

struct DirectoryLocation {
  uint64_t entries = 0;
  uint64_t size = 0;
  uint64_t offset = 0;  // as stored: relative to the archive's own start
  // Bytes of data put in front of the archive (a self-extracting stub): every
  // stored offset is off by this much.
  uint64_t shift = 0;
};

// The file's permission bits as the host that wrote the entry stored them.
// Unix and macOS writers keep st_mode in the upper half of the external
// attributes; DOS-style writers only know "directory" and "read-only".
uint32_t PermissionsOf(uint16_t madeBy, uint32_t external, bool& isDirectory) {
  const unsigned host = madeBy >> 8;
  if (host == 3 || host == 19) {
    const uint32_t mode = external >> 16;
    if (S_ISDIR(mode)) isDirectory = true;
    // A Unix entry without any bits was written without a mode at all; give it
    // ordinary bits instead of a file that nobody may read.
    if ((mode & 0777) != 0) return mode & 0777;
  } else if (host == 0 || host == 11 || host == 14) {
    if (external & 0x10) isDirectory = true;
    if (!isDirectory && (external & 0x01)) return 0444;
  }
  return isDirectory ? 0777 : 0666;
}

// Finds the end record in the last 64 KiB (its comment may be that long) and
// the Zip64 end record it points to, if any.
Result<DirectoryLocation> LocateDirectory(int fd, uint64_t fileSize) {
  if (fileSize < kEndSize) return Invalid();
  const uint64_t window = std::min<uint64_t>(fileSize, kEndSize + kMaxCommentSize);
  std::string tail(size_t(window), '\0');
  auto* t = reinterpret_cast<unsigned char*>(tail.data());
  if (Status s = ReadAt(fd, fileSize - window, t, tail.size()); !s.ok()) return s.error();

  size_t at = tail.size() - kEndSize + 1;
  bool found = false;
  while (at-- > 0) {
    if (U32(t + at) == kEndSignature && at + kEndSize + U16(t + at + 20) <= tail.size()) {
      found = true;
      break;
    }
  }
  if (!found) return Invalid();
  const uint64_t endOffset = fileSize - window + at;
  const unsigned char* end = t + at;
  if (U16(end + 4) != 0 || U16(end + 6) != 0 || U16(end + 8) != U16(end + 10))
    return Error("zip: multi-disk archives are not supported");

  DirectoryLocation loc{U16(end + 10), U32(end + 12), U32(end + 16)};
  uint64_t directoryEnd = endOffset;
  if (endOffset >= kZip64LocatorSize) {
    unsigned char locator[kZip64LocatorSize];
    if (Status s = ReadAt(fd, endOffset - kZip64LocatorSize, locator, sizeof locator); !s.ok())
      return s.error();
    if (U32(locator) == kZip64LocatorSignature) {
      if (U32(locator + 4) != 0 || U32(locator + 16) > 1)
        return Error("zip: multi-disk archives are not supported");
      const uint64_t zip64Offset = U64(locator + 8);
      if (zip64Offset > endOffset - kZip64LocatorSize ||
          endOffset - kZip64LocatorSize - zip64Offset < kZip64EndSize)
        return Invalid();
      unsigned char rec[kZip64EndSize];
      if (Status s = ReadAt(fd, zip64Offset, rec, sizeof rec); !s.ok()) return s.error();
      if (U32(rec) != kZip64EndSignature) return Invalid();
      if (U32(rec + 16) != 0 || U32(rec + 20) != 0)
        return Error("zip: multi-disk archives are not supported");
      loc = DirectoryLocation{U64(rec + 32), U64(rec + 40), U64(rec + 48)};
      directoryEnd = zip64Offset;
    }
  }
  if (loc.size > directoryEnd || loc.offset > directoryEnd - loc.size) return Invalid();
  loc.shift = directoryEnd - loc.size - loc.offset;
  return loc;
}

// Applies the Zip64 extra field: 64-bit values for the fields stored as all ones.
Status ApplyZip64Extra(const unsigned char* extra, size_t size, ZipDirectoryEntry& e,
                       bool bigUncompressed, bool bigCompressed, bool bigOffset) {
  size_t at = 0;
  while (at + 4 <= size) {
    const uint16_t id = U16(extra + at);
    const uint16_t len = U16(extra + at + 2);
    if (at + 4 + len > size) break;
    if (id == 0x0001) {
      const unsigned char* f = extra + at + 4;
      size_t left = len;
      auto take = [&](uint64_t& out) {
        if (left < 8) return false;
        out = U64(f);
        f += 8;
        left -= 8;
        return true;
      };
      if (bigUncompressed && !take(e.uncompressedSize)) return Error("zip: bad Zip64 extra field");
      if (bigCompressed && !take(e.compressedSize)) return Error("zip: bad Zip64 extra field");
      if (bigOffset && !take(e.localHeaderOffset)) return Error("zip: bad Zip64 extra field");
      return {};
    }
    at += 4 + len;
  }
  if (bigUncompressed || bigCompressed || bigOffset) return Error("zip: missing Zip64 extra field");
  return {};
}

}  // namespace

Result<std::vector<ZipDirectoryEntry>> ReadZipDirectory(int fd, uint64_t fileSize) {
  Result<DirectoryLocation> loc = LocateDirectory(fd, fileSize);
  if (!loc) return loc.error();
  const uint64_t base = loc->offset + loc->shift;
  // Every record takes at least 46 bytes: a count beyond that is a lie.
  if (loc->entries > loc->size / kCentralSize + 1) return Error("zip: truncated central directory");

  std::string dir(size_t(loc->size), '\0');
  auto* d = reinterpret_cast<unsigned char*>(dir.data());
  if (Status s = ReadAt(fd, base, d, dir.size()); !s.ok()) return s.error();
  std::vector<ZipDirectoryEntry> entries;
  entries.reserve(size_t(loc->entries));

  size_t at = 0;
  while (at + kCentralSize <= dir.size() && U32(d + at) == kCentralSignature) {
    const unsigned char* r = d + at;
    const size_t nameLen = U16(r + 28), extraLen = U16(r + 30), commentLen = U16(r + 32);
    if (at + kCentralSize + nameLen + extraLen + commentLen > dir.size())
      return Error("zip: truncated central directory");
    ZipDirectoryEntry e;
    e.flags = U16(r + 8);
    e.method = U16(r + 10);
    e.crc32 = U32(r + 16);
    e.compressedSize = U32(r + 20);
    e.uncompressedSize = U32(r + 24);
    e.localHeaderOffset = U32(r + 42);
    e.name.assign(reinterpret_cast<const char*>(r + kCentralSize), nameLen);
    if (Status s = ApplyZip64Extra(r + kCentralSize + nameLen, extraLen, e,
                                   e.uncompressedSize == 0xffffffff, e.compressedSize == 0xffffffff,
                                   e.localHeaderOffset == 0xffffffff);
        !s.ok())
      return s.error();
    e.isDirectory = !e.name.empty() && e.name.back() == '/';
    e.permissions = PermissionsOf(U16(r + 4), U32(r + 38), e.isDirectory);
    entries.push_back(std::move(e));
    at += kCentralSize + nameLen + extraLen + commentLen;
  }
  if (entries.size() != loc->entries && uint16_t(entries.size()) != uint16_t(loc->entries))
    return Error("zip: truncated central directory");
  for (ZipDirectoryEntry& e : entries) {
    if (e.localHeaderOffset > UINT64_MAX - loc->shift) return Invalid();
    e.localHeaderOffset += loc->shift;
    if (e.localHeaderOffset > fileSize || fileSize - e.localHeaderOffset < kLocalHeaderSize)
      return Error("zip: entry " + e.name + " lies outside the file");
  }
  return entries;
}

}  // namespace pellora::archive
