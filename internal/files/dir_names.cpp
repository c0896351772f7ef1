#include "internal/files/dir_names.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "internal/fd/unique_dir.h"
#include "internal/result/os_error.h"

namespace pellora::files {
namespace {

Result<std::vector<std::string>> Read(UniqueDir dir, const std::string& shown, bool sorted) {
  std::vector<std::string> names;
  Status read = ReadEntries(dir.get(), shown, [&](const dirent& e) {
    names.emplace_back(e.d_name);
    return Status();
  });
  if (!read) return read.error();
  if (sorted) std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

Result<UniqueDir> DirStream(int fd, const std::string& shown) {
  if (fd < 0) return OsError("open", shown, errno);
  UniqueDir dir(::fdopendir(fd));
  if (!dir) {
    const int err = errno;
    ::close(fd);
    return OsError("open", shown, err);
  }
  return dir;
}

Status ReadEntries(DIR* dir, const std::string& shown, const std::function<Status(const dirent&)>& visit) {
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(dir);
    if (e == nullptr) return errno != 0 ? Status(OsError("readdirent", shown, errno)) : Status();
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    if (Status s = visit(*e); !s) return s;
  }
}

Result<std::vector<std::string>> ListNames(const std::string& path, bool sorted) {
  UniqueDir dir(::opendir(path.c_str()));
  if (!dir) return OsError("open", path, errno);
  return Read(std::move(dir), path, sorted);
}

Result<std::vector<std::string>> ListNamesAt(int dirFd, const std::string& shown, bool sorted) {
  // The stream closes what it owns; a duplicate needs no permission on the
  // directory beyond the one it was opened with.
  Result<UniqueDir> dir = DirStream(::fcntl(dirFd, F_DUPFD_CLOEXEC, 0), shown);
  if (!dir) return dir.error();
  return Read(std::move(*dir), shown, sorted);
}

}  // namespace pellora::files
