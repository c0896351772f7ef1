#include "internal/archive/gzip_members.h"

#include <algorithm>

#include "internal/archive/gzip_framing.h"

namespace pellora::archive {
namespace {

// The engines count in 32 bits; larger pieces go in slices.
constexpr size_t kMaxSlice = size_t{1} << 30;

}  // namespace

GzipMembers::GzipMembers(const void* data, size_t size, InflateEngine engine)
    : inflater_(MakeInflater(engine)),
      begin_(static_cast<const uint8_t*>(data)),
      next_(static_cast<const uint8_t*>(data)),
      end_(static_cast<const uint8_t*>(data) + size) {}

GzipMembers::GzipMembers(GrowingInput& input, InflateEngine engine)
    : inflater_(MakeInflater(engine)),
      input_(&input),
      begin_(input.data()),
      next_(input.data()),
      end_(input.data() + input.size()) {}

bool GzipMembers::More() {
  if (!input_ || inputFailure_) return false;
  Result<size_t> now = input_->WaitBeyond(static_cast<size_t>(end_ - begin_));
  if (!now) {
    inputFailure_ = now.error();
    return false;
  }
  if (begin_ + *now == end_) return false;
  end_ = begin_ + *now;
  return true;
}

Error GzipMembers::Short(const char* text) const { return inputFailure_ ? *inputFailure_ : Error(text); }

Status GzipMembers::StartMember() {
  Result<size_t> header = GzipHeaderLength(next_, end_);
  // Cut short by the bytes there so far: the rest of it may be on its way.
  while (!header && header.error().code() == ErrorCode::InputCutShort && More()) header = GzipHeaderLength(next_, end_);
  if (!header) return inputFailure_ ? *inputFailure_ : header.error();
  next_ += *header;
  inflater_->StartMember();
  inMember_ = true;
  return Status::Ok();
}

Result<size_t> GzipMembers::Read(char* out, size_t room, std::vector<MemberEnd>& ends) {
  ends.clear();
  if (failure_) return *failure_;
  room = std::min(room, kMaxSlice);
  size_t filled = 0;
  auto fail = [&](const Error& error) -> Result<size_t> {
    failure_ = error;
    if (filled > 0) return filled;
    return *failure_;
  };
  while (filled < room && !ended_) {
    if (!inMember_) {
      // The first member must be there; after it, anything but another
      // member's start ends the stream. That start is three bytes: whether
      // one follows is known once they are there or the input has ended.
      while (started_ && end_ - next_ < 3 && More()) {
      }
      if (inputFailure_) return fail(*inputFailure_);
      if (started_ && !StartsGzipMember(next_, end_)) {
        ended_ = true;
        break;
      }
      started_ = true;
      if (Status st = StartMember(); !st) return fail(st.error());
    }
    const uint8_t* const from = next_;
    const size_t in = std::min(static_cast<size_t>(end_ - next_), kMaxSlice);
    InflateStep step = inflater_->Inflate(next_, in, reinterpret_cast<uint8_t*>(out + filled), room - filled);
    if (step.next < begin_ || step.next > from + in || step.produced > room - filled)
      return fail(Error("flate: corrupt input"));
    next_ = step.next;
    filled += step.produced;
    if (step.error) return fail(Error(step.error));
    if (step.memberEnd) {
      std::optional<GzipTrailer> trailer = ReadGzipTrailer(next_, end_);
      while (!trailer && More()) trailer = ReadGzipTrailer(next_, end_);
      if (!trailer) return fail(Short("unexpected EOF"));
      next_ += kGzipTrailerSize;
      ends.push_back(MemberEnd{filled, *trailer});
      inMember_ = false;
      continue;
    }
    // Room left, nothing taken and nothing given: the member wants input
    // that is not there.
    if (next_ == from && step.produced == 0) {
      // Bytes still arriving: what is inflated goes out now, the rest waits.
      if (filled > 0 && input_ && !inputFailure_) break;
      if (More()) continue;
      return fail(Short(next_ == end_ ? "unexpected EOF" : "flate: corrupt input"));
    }
  }
  return filled;
}

}  // namespace pellora::archive
