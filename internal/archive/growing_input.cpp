/*
 * Hands a growing byte count from a producer to waiting readers under one mutex; the bytes
 * themselves are not touched here. Once the input has ended, Grow changes nothing.
 */
#include "internal/archive/growing_input.h"

namespace pellora::archive {

void GrowingInput::Grow(size_t size) {
  {
    std::lock_guard lock(mu_);
    if (ended_ || size <= size_) return;
    size_ = size;
  }
  grown_.notify_all();
}

void GrowingInput::Finish() {
  {
    std::lock_guard lock(mu_);
    ended_ = true;
  }
  grown_.notify_all();
}

void GrowingInput::Fail(const Error& why) {
  {
    std::lock_guard lock(mu_);
    if (ended_) return;
    ended_ = true;
    failure_ = why;
  }
  grown_.notify_all();
}

Result<size_t> GrowingInput::WaitBeyond(size_t have) {
  std::unique_lock lock(mu_);
  grown_.wait(lock, [&] { return size_ > have || ended_; });
  // Looked at before the size, so after Fail even bytes already in place are no longer reported.
  if (failure_) return *failure_;
  return size_;
}

size_t GrowingInput::size() {
  std::lock_guard lock(mu_);
  return size_;
}

}  // namespace pellora::archive
