/*
 * Keeps a checksum and length running across calls, so a member may span several pieces; Close
 * compares them with the trailer and resets both for the next member.
 */
#include "internal/archive/gzip_check.h"

namespace pellora::archive {

Status GzipCheck::Take(const char* data, size_t size, std::span<const MemberEnd> ends) {
  size_t at = 0;
  for (const MemberEnd& end : ends) {
    // Offsets must not go backwards or past the piece, or the subtraction below would wrap.
    if (end.at < at || end.at > size) return Error("gzip: invalid checksum");
    crc_ = crc32_(crc_, reinterpret_cast<const uint8_t*>(data) + at, end.at - at);
    length_ += static_cast<uint32_t>(end.at - at);
    at = end.at;
    if (Status st = Close(end.trailer); !st) return st;
  }
  crc_ = crc32_(crc_, reinterpret_cast<const uint8_t*>(data) + at, size - at);
  length_ += static_cast<uint32_t>(size - at);
  return Status::Ok();
}

Status GzipCheck::Close(const GzipTrailer& trailer) {
  const bool matches = trailer.crc == crc_ && trailer.size == length_;
  crc_ = 0;
  length_ = 0;
  if (!matches) return Error("gzip: invalid checksum");
  return Status::Ok();
}

}  // namespace pellora::archive
