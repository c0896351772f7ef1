#pragma once
// The raw deflate data of one gzip member at a time, inflated by an engine:
// ISA-L, loaded at run time because a desktop may not have it and it
// inflates several times as fast as zlib, or zlib, which is always there.
#include <cstddef>
#include <cstdint>
#include <memory>

namespace pellora::archive {

enum class InflateEngine {
  Fastest,  // ISA-L when its library loads, else zlib
  Zlib,
};

struct InflateStep {
  // Where the input not yet used begins. At a member's end an engine may
  // hand back bytes it had buffered from earlier calls, so this can lie
  // before the input given to this call: the input must be one contiguous
  // buffer from the stream's start.
  const uint8_t* next = nullptr;
  size_t produced = 0;   // output bytes written
  bool memberEnd = false;  // the member's deflate data ended; its trailer is next
  const char* error = nullptr;  // the data's fault, in the words GzipStream reports
};

// The CRC-32 of gzip trailers: `crc` 0 to start, the last result to go on.
using Crc32Function = uint32_t (*)(uint32_t crc, const uint8_t* data, size_t size);

class Inflater {
 public:
  virtual ~Inflater() = default;
  // Forgets the member before and expects the next one's deflate data (its
  // gzip header already read by the caller).
  virtual void StartMember() = 0;
  // Goes on with the member; both lengths are below 2^31.
  virtual InflateStep Inflate(const uint8_t* in, size_t inLength, uint8_t* out, size_t outLength) = 0;
  // "isa-l" or "zlib".
  virtual const char* name() const = 0;
  // The engine's library's CRC-32, for checking the data apart from the
  // inflating; safe to call from any thread.
  virtual Crc32Function crc32() const = 0;
};

std::unique_ptr<Inflater> MakeInflater(InflateEngine engine);

}  // namespace pellora::archive
