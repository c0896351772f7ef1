/*
 * Resolves paths one component at a time with openat and O_NOFOLLOW, each step starting from a
 * descriptor already held. DirsBeneath calls OpenDirBeneath for single levels and keeps the
 * results in a map keyed by relative path, so a later call starts from the deepest ancestor it
 * knows. CreateFileIn applies the same no-follow rule to the file itself.
 */
#include "Upgrader/confined_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "Upgrader/os_error.h"

namespace pellora::upgrader {

Result<UniqueFd> OpenDirBeneath(int rootFd, std::string_view relative, bool create,
                                const std::string& shown) {
  // A duplicate, because current closes what it holds at each step and rootFd stays the caller's.
  UniqueFd current(fcntl(rootFd, F_DUPFD_CLOEXEC, 0));
  if (!current.valid()) return OsError("open", shown, errno);
  size_t at = 0;
  while (at < relative.size()) {
    size_t slash = relative.find('/', at);
    if (slash == std::string_view::npos) slash = relative.size();
    const std::string part(relative.substr(at, slash - at));
    at = slash + 1;
    if (part.empty()) continue;

    int fd = openat(current.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT && create) {
      // EEXIST is fine: someone else may have made the name since the first openat. The second
      // openat decides whether it is a real directory.
      if (mkdirat(current.get(), part.c_str(), 0777) != 0 && errno != EEXIST)
        return OsError("mkdir", shown, errno);
      fd = openat(current.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0) {
      // Saved because fstatat may overwrite errno. A link can show up as ELOOP or ENOTDIR, so only
      // the extra fstatat tells it from a plain file.
      const int e = errno;
      struct stat st {};
      if ((e == ELOOP || e == ENOTDIR) && fstatat(current.get(), part.c_str(), &st,
                                                  AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISLNK(st.st_mode))
        return Error("mkdir " + shown + ": " + part + " is a symbolic link");
      return OsError("mkdir", shown, e == ELOOP ? ENOTDIR : e);
    }
    current.reset(fd);
  }
  return current;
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
