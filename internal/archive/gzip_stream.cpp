#include "internal/archive/gzip_stream.h"

#include <algorithm>

namespace pellora::archive {
namespace {

// The engines count in 32 bits; larger pieces go in slices.
constexpr size_t kMaxSlice = size_t{1} << 30;

bool StartsMember(const uint8_t* p, const uint8_t* end) {
  return end - p >= 3 && p[0] == 0x1f && p[1] == 0x8b && p[2] == 8;
}

}  // namespace

GzipStream::GzipStream(const void* data, size_t size, InflateEngine engine)
    : inflater_(MakeInflater(engine)),
      begin_(static_cast<const uint8_t*>(data)),
      next_(static_cast<const uint8_t*>(data)),
      end_(static_cast<const uint8_t*>(data) + size) {}

Result<size_t> GzipStream::Read(char* out, size_t room) {
  if (failure_) return *failure_;
  room = std::min(room, kMaxSlice);
  size_t filled = 0;
  auto fail = [&](const char* text) -> Result<size_t> {
    failure_ = Error(text);
    if (filled > 0) return filled;
    return *failure_;
  };
  while (filled < room && !ended_) {
    if (betweenMembers_) {
      if (!StartsMember(next_, end_)) {
        ended_ = true;
        break;
      }
      inflater_->StartMember();
      betweenMembers_ = false;
    }
    const uint8_t* const from = next_;
    const size_t in = std::min(static_cast<size_t>(end_ - next_), kMaxSlice);
    InflateStep step = inflater_->Inflate(next_, in, reinterpret_cast<uint8_t*>(out + filled), room - filled);
    if (step.next < begin_ || step.next > from + in) return fail("flate: corrupt input");
    next_ = step.next;
    filled += step.produced;
    if (step.error) return fail(step.error);
    if (step.memberEnd) {
      betweenMembers_ = true;
      continue;
    }
    // Room left, nothing taken and nothing given: the member wants input
    // that is not there.
    if (next_ == from && step.produced == 0)
      return fail(next_ == end_ ? "unexpected EOF" : "flate: corrupt input");
  }
  return filled;
}

}  // namespace pellora::archive
