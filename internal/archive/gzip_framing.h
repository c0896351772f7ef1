#pragma once
// The frame around each gzip member's deflate data: the header in front,
// with its optional fields, and the trailer behind it.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "internal/result/result.h"

namespace pellora::archive {

// True when the bytes at `p` start a member: magic and the deflate method.
bool StartsGzipMember(const uint8_t* p, const uint8_t* end);

// The length of the member header at `p`, optional fields included, its own
// CRC checked when it has one. "gzip: invalid header" for anything but a
// deflate member without reserved flags, "unexpected EOF" (InputCutShort)
// when the bytes end inside the header.
Result<size_t> GzipHeaderLength(const uint8_t* p, const uint8_t* end);

// What the trailer says the member's inflated data was.
struct GzipTrailer {
  uint32_t crc = 0;   // CRC-32 of the data
  uint32_t size = 0;  // its length modulo 2^32
};
inline constexpr size_t kGzipTrailerSize = 8;

// The trailer at `p`; nullopt when fewer than its eight bytes are there.
std::optional<GzipTrailer> ReadGzipTrailer(const uint8_t* p, const uint8_t* end);

}  // namespace pellora::archive
