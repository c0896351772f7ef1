#include "Upgrader/update_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "internal/result/os_error.h"

namespace pellora::upgrader {

Result<std::optional<UpdateLock>> UpdateLock::TryAcquire(const std::string& applicationPath) {
  const std::string path = applicationPath + "/" + kLockFileName;
  UniqueFd fd(open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!fd.valid()) return OsError("open", path, errno);
  for (;;) {
    // flock belongs to this open descriptor, so it moves into the result and must stay open.
    if (flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return std::optional<UpdateLock>(UpdateLock(std::move(fd)));
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return std::optional<UpdateLock>();
    return OsError("flock", path, errno);
  }
}

}  // namespace pellora::upgrader
