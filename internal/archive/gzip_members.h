#pragma once
// Inflating the gzip members held in memory, one after another, without
// checking their data: the headers are read here and each member's trailer
// is handed out with the data, so that the CRC-32 can be computed apart
// from the inflating (GzipCheck). Bytes after a member that do not start
// another one end the stream, as other gzip readers treat them.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "internal/archive/gzip_check.h"
#include "internal/archive/growing_input.h"
#include "internal/archive/inflater.h"
#include "internal/result/result.h"

namespace pellora::archive {

class GzipMembers {
 public:
  // Reads `size` bytes at `data`, which must outlive the reader.
  GzipMembers(const void* data, size_t size, InflateEngine engine = InflateEngine::Fastest);
  // Reads the bytes of `input` as they arrive, waiting where the stream
  // goes on past them; `input` must outlive the reader. A read that has
  // inflated something returns it rather than wait. The input's failure is
  // the stream's.
  explicit GzipMembers(GrowingInput& input, InflateEngine engine = InflateEngine::Fastest);

  // Inflates up to `room` bytes into `out`; 0 at the stream's normal end.
  // `ends` is cleared and then lists the members whose data ended in this
  // piece (an empty member or the last one may end a piece of 0 bytes),
  // also when the read fails: they come before the fault in the stream.
  // What came out before a fault is handed out first; the fault comes with
  // the next read, and every read after it: "gzip: invalid header",
  // "flate: corrupt input", "unexpected EOF" (the stream stops inside a
  // member or its trailer).
  Result<size_t> Read(char* out, size_t room, std::vector<MemberEnd>& ends);

  // The engine at work, "isa-l" or "zlib", and its CRC-32.
  const char* engine() const { return inflater_->name(); }
  Crc32Function crc32() const { return inflater_->crc32(); }

 private:
  // Moves past the header of the member at next_.
  Status StartMember();
  // Waits for more of the input, when it may still come; true when more came.
  bool More();
  // The fault of a stream that stops short: the input's failure, if any.
  Error Short(const char* text) const;

  std::unique_ptr<Inflater> inflater_;
  GrowingInput* input_ = nullptr;  // none: all the bytes are there
  std::optional<Error> inputFailure_;
  const uint8_t* begin_ = nullptr;
  const uint8_t* next_ = nullptr;  // the first byte not yet taken
  const uint8_t* end_ = nullptr;
  bool inMember_ = false;
  bool started_ = false;  // the first member's header has been read
  bool ended_ = false;
  std::optional<Error> failure_;
};

}  // namespace pellora::archive
