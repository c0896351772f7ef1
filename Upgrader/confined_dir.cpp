#include "Upgrader/confined_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "internal/files/dir_beneath.h"
#include "internal/result/os_error.h"

namespace pellora::upgrader {

Result<UniqueFd> OpenDirBeneath(int rootFd, std::string_view relative, bool create,
                                const std::string& shown) {
  files::DirWalk walk = files::OpenDirBeneath(rootFd, relative, create ? std::optional<mode_t>(0777) : std::nullopt);
  if (walk.ok()) return std::move(walk.dir);
  if (walk.failedAt == 0) return OsError("open", shown, walk.err);
  if (walk.link) {
    const std::string_view reached = relative.substr(0, walk.failedAt);
    const size_t slash = reached.rfind('/');
    const std::string_view part = slash == std::string_view::npos ? reached : reached.substr(slash + 1);
    return Error("mkdir " + shown + ": " + std::string(part) + " is a symbolic link");
  }
  return OsError("mkdir", shown, walk.err == ELOOP ? ENOTDIR : walk.err);
}

Result<UniqueFd> CreateFileIn(int dirFd, const std::string& name, mode_t mode,
                              const std::string& shown) {
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = openat(dirFd, name.c_str(), kFlags, mode);
  if (fd < 0 && errno == EEXIST) {
    // Without AT_REMOVEDIR a directory of this name is not removed and the call fails. If the name
    // reappears before the second attempt, O_EXCL makes that one fail too.
    if (unlinkat(dirFd, name.c_str(), 0) != 0 && errno != ENOENT) return OsError("open", shown, errno);
    fd = openat(dirFd, name.c_str(), kFlags, mode);
  }
  if (fd < 0) return OsError("open", shown, errno);
  return UniqueFd(fd);
}

Result<int> DirsBeneath::Open(const std::string& relative, const std::string& shown) {
  if (relative.empty()) return rootFd_;
  if (auto it = open_.find(relative); it != open_.end()) return it->second.get();
  // Down from the deepest directory already open, keeping each level.
  size_t done = relative.size();
  // For "a/b/c" with only "a" open, the search tries "a/b", then finds "a" and stops with done =
  // 1. The walk resumes at index 2 and stores "a/b" and "a/b/c".
  int base = rootFd_;
  while ((done = relative.rfind('/', done - 1)) != std::string::npos && done > 0) {
    if (auto it = open_.find(relative.substr(0, done)); it != open_.end()) {
      base = it->second.get();
      break;
    }
  }
  size_t at = done == std::string::npos || done == 0 ? 0 : done + 1;
  // The cap bounds the descriptors held. Once the map is full, the remaining levels are opened in
  // one call and only the last is kept, in beyond_, until a later call replaces it.
  while (open_.size() < kMaxOpen) {
    const size_t slash = relative.find('/', at);
    const size_t end = slash == std::string::npos ? relative.size() : slash;
    Result<UniqueFd> dir = OpenDirBeneath(base, std::string_view(relative).substr(at, end - at), true, shown);
    if (!dir) return dir.error();
    base = dir->get();
    open_.emplace(relative.substr(0, end), std::move(*dir));
    if (slash == std::string::npos) return base;
    at = slash + 1;
  }
  Result<UniqueFd> dir = OpenDirBeneath(base, std::string_view(relative).substr(at), true, shown);
  if (!dir) return dir.error();
  beyond_ = std::move(*dir);
  return beyond_.get();
}

}  // namespace pellora::upgrader
