#pragma once
// Faults never unwind through the toolkit's frames: every toolkit callback
// runs under the trap, which keeps the first fault, has the main loop quit,
// and lets Run() rethrow it once the loop has returned.
#include <exception>
#include <functional>
#include <utility>

namespace pellora::webview {

class FaultTrap {
 public:
  explicit FaultTrap(std::function<void()> quitLoop) : quitLoop_(std::move(quitLoop)) {}

  // Runs `f` and returns its value; after a fault (then or earlier) returns
  // `fallback` and `f` is not run.
  template <typename R, typename F>
  R Guard(R fallback, F&& f) noexcept {
    if (fault_) return fallback;
    try {
      return f();
    } catch (...) {
      Keep(std::current_exception());
      return fallback;
    }
  }

  template <typename F>
  void Guard(F&& f) noexcept {
    if (fault_) return;
    try {
      f();
    } catch (...) {
      Keep(std::current_exception());
    }
  }

  bool faulted() const { return static_cast<bool>(fault_); }

  // Throws the kept fault, if any; the trap is empty again afterwards.
  void RethrowIfFaulted() {
    if (!fault_) return;
    std::exception_ptr f = std::exchange(fault_, nullptr);
    std::rethrow_exception(f);
  }

 private:
  void Keep(std::exception_ptr fault) noexcept {
    fault_ = std::move(fault);
    try {
      quitLoop_();
    } catch (...) {
      // Quitting must not raise a second fault through the toolkit.
    }
  }

  std::function<void()> quitLoop_;
  std::exception_ptr fault_;
};

}  // namespace pellora::webview
