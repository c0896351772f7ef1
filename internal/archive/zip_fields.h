#pragma once
// Reading a zip file's little-endian fields at given offsets: shared by the
// central directory and the local header checks.
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "internal/result/result.h"

namespace pellora::archive::zipfields {

inline uint16_t U16(const unsigned char* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t U32(const unsigned char* p) { return uint32_t(U16(p)) | (uint32_t(U16(p + 2)) << 16); }
inline uint64_t U64(const unsigned char* p) { return uint64_t(U32(p)) | (uint64_t(U32(p + 4)) << 32); }

// Exactly `size` bytes at `offset`, or why not.
inline Status ReadAt(int fd, uint64_t offset, unsigned char* out, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = pread(fd, out + done, size - done, off_t(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error(std::string("read: ") + std::strerror(errno));
    if (n == 0) return Error("zip: unexpected end of file");
    done += size_t(n);
  }
  return {};
}

}  // namespace pellora::archive::zipfields
