#pragma once
// The engines behind MakeInflater.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "internal/archive/inflater.h"

namespace pellora::archive {

std::unique_ptr<Inflater> MakeZlibInflater();
// zlib's CRC-32, always at hand.
uint32_t ZlibCrc32(uint32_t crc, const uint8_t* data, size_t size);
// nullptr when ISA-L's library cannot be loaded.
std::unique_ptr<Inflater> MakeIsalInflater();

}  // namespace pellora::archive
