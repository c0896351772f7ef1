#pragma once
// SIGTERM, SIGINT and SIGHUP end the launcher the way closing its window
// does: a join in progress is cancelled, the log is closed and the launcher
// exits. A second such signal ends the process at once.
#include <functional>
#include <memory>
#include <thread>

#include "internal/fd/unique_fd.h"
#include "internal/result/result.h"

namespace pellora::core {

class EndSignals {
 public:
  // `onSignal` runs on a thread of its own, once, with the first signal's
  // number; it must hand the close to the toolkit's thread itself.
  static Result<std::unique_ptr<EndSignals>> Start(std::function<void(int)> onSignal);
  // Puts the default actions back.
  ~EndSignals();
  EndSignals(const EndSignals&) = delete;
  EndSignals& operator=(const EndSignals&) = delete;

 private:
  EndSignals(UniqueFd stop, std::function<void(int)> onSignal);
  void Watch();

  UniqueFd stop_;
  std::function<void(int)> onSignal_;
  std::thread thread_;
};

}  // namespace pellora::core
