#pragma once
// The writer's lock. It is held for one write(2) of about a microsecond, so a
// waiter spins a little before it sleeps: handing the lock over through the
// kernel costs more than the write itself and halves the throughput of
// several threads logging at once.
#include <atomic>

namespace pellora::logger {

class EntryMutex {
 public:
  void lock() {
    for (int spin = 0; spin < kSpins; ++spin) {
      int expected = kFree;
      if (state_.load(std::memory_order_relaxed) == kFree &&
          state_.compare_exchange_weak(expected, kLocked, std::memory_order_acquire, std::memory_order_relaxed)) {
        return;
      }
      Pause();
    }
    // Sleep; whoever takes the lock from here on marks it as having sleepers.
    while (state_.exchange(kLockedWithSleepers, std::memory_order_acquire) != kFree) {
      state_.wait(kLockedWithSleepers, std::memory_order_relaxed);
    }
  }

  void unlock() {
    if (state_.exchange(kFree, std::memory_order_release) == kLockedWithSleepers) state_.notify_one();
  }

 private:
  static constexpr int kFree = 0;
  static constexpr int kLocked = 1;
  static constexpr int kLockedWithSleepers = 2;
  static constexpr int kSpins = 2000;

  static void Pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }

  std::atomic<int> state_{kFree};
};

}  // namespace pellora::logger
