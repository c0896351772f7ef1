#pragma once
// The check of inflated gzip data against its members' trailers: a running
// CRC-32 and length, fed the bytes in stream order. Kept apart from the
// inflating so that it can run on another thread than the inflater.
#include <cstddef>
#include <cstdint>
#include <span>

#include "internal/archive/gzip_framing.h"
#include "internal/archive/inflater.h"
#include "internal/result/result.h"

namespace pellora::archive {

// Where a member's data ends in one piece of inflated output, and what its
// trailer says about all of that member's data.
struct MemberEnd {
  size_t at = 0;  // offset in the piece just after the member's last byte
  GzipTrailer trailer;
};

class GzipCheck {
 public:
  explicit GzipCheck(Crc32Function crc32) : crc32_(crc32) {}

  // The next `size` bytes of the stream, with the members that end inside
  // them or right after them, in order. "gzip: invalid checksum" when one
  // does not match its trailer.
  Status Take(const char* data, size_t size, std::span<const MemberEnd> ends);

 private:
  Status Close(const GzipTrailer& trailer);

  Crc32Function crc32_;
  uint32_t crc_ = 0;
  uint32_t length_ = 0;  // modulo 2^32, as the trailer counts
};

}  // namespace pellora::archive
