#pragma once
// Runs one join at a time on a thread beside the main loop, and hands its end
// back to the main loop. Start, Running and the end's callback belong to the
// main-loop thread; the work runs on the worker.
#include <functional>
#include <thread>

#include "internal/result/result.h"

namespace pellora::bridge {

class JoinRunner {
 public:
  // Has a task run on the main loop later (the toolkit's idle queue).
  using Post = std::function<void(std::function<void()>)>;

  explicit JoinRunner(Post post) : post_(std::move(post)) {}
  JoinRunner(const JoinRunner&) = delete;
  JoinRunner& operator=(const JoinRunner&) = delete;
  // Waits for a join that still runs.
  ~JoinRunner();

  bool Running() const { return running_; }
  // Waits until the worker has ended (its end may still be waiting in Post).
  void Wait();
  // Runs `work` on the worker; once it has returned, `done` runs through
  // Post with the worker ended, so everything `work` wrote is `done`'s to
  // read. Fails (nothing started) while a join runs or when no thread can be
  // started.
  Status Start(std::function<void()> work, std::function<void()> done);

 private:
  Post post_;
  std::thread worker_;
  bool running_ = false;
};

}  // namespace pellora::bridge
