#include "internal/archive/gzip_check.h"

#include <zlib.h>

namespace pellora::archive {
namespace {

uint32_t Crc(uint32_t crc, const char* data, size_t size) {
  return static_cast<uint32_t>(::crc32_z(crc, reinterpret_cast<const Bytef*>(data), size));
}

}  // namespace

Status GzipCheck::Take(const char* data, size_t size, std::span<const MemberEnd> ends) {
  size_t at = 0;
  for (const MemberEnd& end : ends) {
    if (end.at < at || end.at > size) return Error("gzip: invalid checksum");
    crc_ = Crc(crc_, data + at, end.at - at);
    length_ += static_cast<uint32_t>(end.at - at);
    at = end.at;
    if (Status st = Close(end.trailer); !st) return st;
  }
  crc_ = Crc(crc_, data + at, size - at);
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
