#include "Upgrader/confined_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "Upgrader/os_error.h"

namespace pellora::upgrader {

Result<UniqueFd> OpenDirBeneath(int rootFd, std::string_view relative, bool create,
                                const std::string& shown) {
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
      if (mkdirat(current.get(), part.c_str(), 0777) != 0 && errno != EEXIST)
        return OsError("mkdir", shown, errno);
      fd = openat(current.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0) {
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
  if (unlinkat(dirFd, name.c_str(), 0) != 0 && errno != ENOENT) return OsError("open", shown, errno);
  int fd = openat(dirFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return OsError("open", shown, errno);
  return UniqueFd(fd);
}

}  // namespace pellora::upgrader
