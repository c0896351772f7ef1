#include "internal/files/dir_names.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "internal/fd/unique_dir.h"
#include "internal/result/os_error.h"

namespace pellora::files {
namespace {

Result<std::vector<std::string>> Read(UniqueDir dir, const std::string& shown, bool sorted) {
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    dirent* e = ::readdir(dir.get());
    if (e == nullptr) {
      if (errno != 0) return OsError("readdirent", shown, errno);
      break;
    }
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  if (sorted) std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

Result<std::vector<std::string>> ListNames(const std::string& path, bool sorted) {
  UniqueDir dir(::opendir(path.c_str()));
  if (!dir) return OsError("open", path, errno);
  return Read(std::move(dir), path, sorted);
}

Result<std::vector<std::string>> ListNamesAt(int dirFd, const std::string& shown, bool sorted) {
  // The stream closes what it owns; a duplicate needs no permission on the
  // directory beyond the one it was opened with.
  const int own = ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) return OsError("open", shown, errno);
  UniqueDir dir(::fdopendir(own));
  if (!dir) {
    const int err = errno;
    ::close(own);
    return OsError("open", shown, err);
  }
  return Read(std::move(dir), shown, sorted);
}

}  // namespace pellora::files
