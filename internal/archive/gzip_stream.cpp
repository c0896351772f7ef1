#include "internal/archive/gzip_stream.h"

namespace pellora::archive {

GzipStream::GzipStream(const void* data, size_t size, InflateEngine engine) : members_(data, size, engine), check_(members_.crc32()) {}

Result<size_t> GzipStream::Read(char* out, size_t room) {
  if (failure_) return *failure_;
  Result<size_t> n = members_.Read(out, room, ends_);
  const size_t got = n ? *n : 0;
  // Members that ended before a fault are checked first: their damage came first.
  if (Status checked = check_.Take(out, got, ends_); !checked) {
    failure_ = checked.error();
    if (got > 0) return got;  // the data first, as with every other fault
    return *failure_;
  }
  if (!n) {
    failure_ = n.error();
    return *failure_;
  }
  return *n;
}

}  // namespace pellora::archive
