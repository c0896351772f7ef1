#include "internal/files/dir_beneath.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

namespace pellora::files {

DirWalk OpenDirBeneath(int fromFd, std::string_view relative, std::optional<mode_t> createMode,
                       std::vector<size_t>* made) {
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  DirWalk walk;
  int at = fromFd;
  size_t pos = 0;
  while (pos < relative.size()) {
    size_t slash = relative.find('/', pos);
    if (slash == std::string_view::npos) slash = relative.size();
    const std::string part(relative.substr(pos, slash - pos));
    pos = slash + 1;
    if (part.empty()) continue;

    int fd = ::openat(at, part.c_str(), kFlags);
    if (fd < 0 && errno == ENOENT && createMode) {
      if (::mkdirat(at, part.c_str(), *createMode) == 0) {
        if (made) made->push_back(slash);
      } else if (errno != EEXIST) {
        walk.err = errno;
        walk.failedAt = slash;
        walk.dir.reset();
        return walk;
      }
      fd = ::openat(at, part.c_str(), kFlags);
    }
    if (fd < 0) {
      walk.err = errno;
      walk.failedAt = slash;
      struct stat st {};
      walk.link = (walk.err == ELOOP || walk.err == ENOTDIR) &&
                  ::fstatat(at, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
      walk.dir.reset();
      return walk;
    }
    walk.dir.reset(fd);  // the one before is closed here
    at = fd;
  }
  if (!walk.dir.valid()) {
    walk.dir.reset(::fcntl(fromFd, F_DUPFD_CLOEXEC, 0));
    if (!walk.dir.valid()) walk.err = errno;
  }
  return walk;
}

}  // namespace pellora::files
