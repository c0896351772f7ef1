#include "launcher/bridge/held_queue.h"

#include <algorithm>
#include <utility>

namespace pellora::bridge {

bool HeldQueue::Push(Call call) {
  std::size_t count = calls_.size();
  std::size_t bytes = bytes_;
  auto earlier = calls_.end();
  if (call.latestOnly) {
    earlier = std::find_if(calls_.begin(), calls_.end(), [&](const Call& c) { return c.name == call.name; });
    if (earlier != calls_.end()) {
      --count;
      bytes -= earlier->bytes;
    }
  }
  if (count + 1 > kHeldMessagesMax || bytes + call.bytes > kHeldBytesMax) return false;
  if (earlier != calls_.end()) calls_.erase(earlier);
  bytes_ = bytes + call.bytes;
  calls_.push_back(std::move(call));
  return true;
}

std::deque<HeldQueue::Call> HeldQueue::TakeAll() {
  std::deque<Call> out;
  out.swap(calls_);
  bytes_ = 0;
  return out;
}

}  // namespace pellora::bridge
