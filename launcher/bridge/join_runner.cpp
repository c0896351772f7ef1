#include "launcher/bridge/join_runner.h"

#include <exception>
#include <system_error>

#include "internal/logger/logger.h"

namespace pellora::bridge {

JoinRunner::~JoinRunner() { Wait(); }

void JoinRunner::Wait() {
  if (worker_.joinable()) worker_.join();
}

Status JoinRunner::Start(std::function<void()> work, std::function<void()> done) {
  if (running_) return Error("a join is already running");
  if (worker_.joinable()) worker_.join();  // the last one has ended: its end was handed back
  try {
    worker_ = std::thread([this, work = std::move(work), done = std::move(done)]() mutable {
      try {
        work();
      } catch (const std::exception& e) {
        logger::Error(std::string("Join ended by an unexpected fault: ") + e.what());
      } catch (...) {
        logger::Error("Join ended by an unexpected fault");
      }
      // Reached after a fault too, so the end is still reported.
      post_([this, done = std::move(done)] {
        Wait();
        // Cleared before the callback, which therefore sees no join running and may start another.
        running_ = false;
        done();
      });
    });
  } catch (const std::system_error& e) {
    return Error(std::string("cannot start the join's thread: ") + e.what());
  }
  // Setting this after the thread starts is early enough, since the posted end waits for the main
  // loop, which is busy here.
  running_ = true;
  return {};
}

}  // namespace pellora::bridge
