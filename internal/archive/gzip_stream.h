#pragma once
// Inflating a gzip stream held in memory on the caller's thread: one member,
// or several back to back, each checked against the CRC-32 and length of its
// trailer. Bytes after a member that do not start another one end the
// stream, as other gzip readers treat them.
#include <cstddef>
#include <vector>

#include "internal/archive/gzip_check.h"
#include "internal/archive/gzip_members.h"
#include "internal/archive/inflater.h"
#include "internal/result/result.h"

namespace pellora::archive {

class GzipStream {
 public:
  // Reads `size` bytes at `data`, which must outlive the stream.
  GzipStream(const void* data, size_t size, InflateEngine engine = InflateEngine::Fastest);

  // Inflates up to `room` bytes into `out`; 0 at the stream's normal end.
  // What came out before a fault is handed out first; the fault comes with
  // the next read, and every read after it: "gzip: invalid header",
  // "gzip: invalid checksum", "flate: corrupt input", "unexpected EOF"
  // (the stream stops inside a member).
  Result<size_t> Read(char* out, size_t room);

  // The engine at work, "isa-l" or "zlib".
  const char* engine() const { return members_.engine(); }

 private:
  GzipMembers members_;
  GzipCheck check_;
  std::vector<MemberEnd> ends_;
  std::optional<Error> failure_;
};

}  // namespace pellora::archive
