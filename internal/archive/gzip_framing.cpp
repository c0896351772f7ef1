#include "internal/archive/gzip_framing.h"

#include <algorithm>
#include <cstring>

#include "internal/archive/inflater_engines.h"

namespace pellora::archive {
namespace {

// FTEXT (1) is only a hint that the data is text: the bytes come out as they are.
constexpr uint8_t kHeaderCrc = 2, kExtra = 4, kName = 8, kComment = 16;
constexpr uint8_t kReserved = 0xe0;
constexpr size_t kFixedHeader = 10;  // magic, method, flags, time, extra flags, system

uint32_t Little32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

}  // namespace

bool StartsGzipMember(const uint8_t* p, const uint8_t* end) {
  return end - p >= 3 && p[0] == 0x1f && p[1] == 0x8b && p[2] == 8;
}

Result<size_t> GzipHeaderLength(const uint8_t* p, const uint8_t* end) {
  const size_t have = static_cast<size_t>(end - p);
  auto eof = [] { return Result<size_t>(Error("unexpected EOF", ErrorCode::InputCutShort)); };
  // As much of the magic and method as there is must match before a short
  // header counts as cut rather than as no gzip at all.
  static constexpr uint8_t kMagic[3] = {0x1f, 0x8b, 8};
  if (std::memcmp(p, kMagic, std::min(have, sizeof kMagic)) != 0) return Error("gzip: invalid header");
  if (have < kFixedHeader) return eof();
  const uint8_t flags = p[3];
  if (flags & kReserved) return Error("gzip: invalid header");
  size_t at = kFixedHeader;
  if (flags & kExtra) {
    if (have - at < 2) return eof();
    const size_t length = size_t{p[at]} | size_t{p[at + 1]} << 8;
    at += 2;
    if (have - at < length) return eof();
    at += length;
  }
  for (uint8_t field : {kName, kComment}) {
    if (!(flags & field)) continue;
    const void* nul = std::memchr(p + at, 0, have - at);
    if (!nul) return eof();
    at = static_cast<size_t>(static_cast<const uint8_t*>(nul) - p) + 1;
  }
  if (flags & kHeaderCrc) {
    if (have - at < 2) return eof();
    const uint32_t crc = ZlibCrc32(0, p, at);
    if ((crc & 0xffff) != (uint32_t{p[at]} | uint32_t{p[at + 1]} << 8)) return Error("gzip: invalid header");
    at += 2;
  }
  return at;
}

std::optional<GzipTrailer> ReadGzipTrailer(const uint8_t* p, const uint8_t* end) {
  if (end - p < static_cast<ptrdiff_t>(kGzipTrailerSize)) return std::nullopt;
  return GzipTrailer{Little32(p), Little32(p + 4)};
}

}  // namespace pellora::archive
