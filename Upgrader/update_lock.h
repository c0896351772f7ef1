#pragma once
// One update at a time per application directory: an exclusive flock on a
// file in it, held until the process ends (the kernel drops it even when the
// process is killed).
#include <optional>
#include <string>

#include "internal/fd/unique_fd.h"
#include "internal/result/result.h"

namespace pellora::upgrader {

inline constexpr const char* kLockFileName = "update.lock";

class UpdateLock {
 public:
  // Takes the lock on applicationPath + "/update.lock" without waiting.
  // nullopt when another process holds it; an error when the file cannot be
  // opened or locked.
  static Result<std::optional<UpdateLock>> TryAcquire(const std::string& applicationPath);

 private:
  explicit UpdateLock(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

}  // namespace pellora::upgrader
