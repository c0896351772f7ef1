#include "internal/files/make_dirs.h"

#include <sys/stat.h>

#include <cerrno>

#include "internal/result/os_error.h"

namespace pellora::files {
namespace {

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

Status MakeDirs(const std::string& path, mode_t mode) {
  if (path.empty()) return OsError("mkdir", path, ENOENT);
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? Status() : OsError("mkdir", path, ENOTDIR);

  // Parent first; trailing slashes do not count as a level.
  const std::string::size_type end = path.find_last_not_of('/');
  if (end == std::string::npos) return {};  // "/" itself
  const std::string::size_type slash = path.rfind('/', end);
  if (slash != std::string::npos && slash > 0) {
    if (Status made = MakeDirs(path.substr(0, slash), mode); !made) return made;
  }
  if (::mkdir(path.c_str(), mode) == 0) return {};
  const int err = errno;
  // Another process may have made it between the checks.
  if (err == EEXIST && IsDirectory(path)) return {};
  return OsError("mkdir", path, err);
}

}  // namespace pellora::files
