#pragma once
// A request that work running on another thread stop: made once, from any
// thread or a signal handler, and looked at by the work between its steps.
#include <atomic>

namespace pellora {

class Cancellation {
 public:
  // `why` must be a literal: it is kept, not copied. Only the first request
  // counts. Safe in a signal handler.
  void Cancel(const char* why) noexcept {
    const char* none = nullptr;
    why_.compare_exchange_strong(none, why);
  }
  bool Cancelled() const noexcept { return why_.load() != nullptr; }
  // The first request's reason; "" while none was made.
  const char* Why() const noexcept {
    const char* why = why_.load();
    return why ? why : "";
  }
  // For the next piece of work; only while none runs.
  void Reset() noexcept { why_.store(nullptr); }

 private:
  std::atomic<const char*> why_{nullptr};
  static_assert(std::atomic<const char*>::is_always_lock_free);
};

inline bool IsCancelled(const Cancellation* c) { return c && c->Cancelled(); }

}  // namespace pellora
