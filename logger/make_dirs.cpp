#include "logger/make_dirs.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace logger {
namespace {

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

pellora::Error MkdirError(const std::string& path, int err) {
  return pellora::Error("mkdir " + path + ": " + std::strerror(err));
}

}  // namespace

pellora::Status MakeDirs(const std::string& path, mode_t mode) {
  if (path.empty()) return MkdirError(path, ENOENT);
  if (IsDirectory(path)) return {};
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return MkdirError(path, ENOTDIR);

  // Parent first; trailing slashes do not count as a level.
  std::string::size_type end = path.find_last_not_of('/');
  if (end == std::string::npos) return {};  // "/" itself
  std::string::size_type slash = path.rfind('/', end);
  if (slash != std::string::npos && slash > 0) {
    std::string parent = path.substr(0, slash);
    if (pellora::Status made = MakeDirs(parent, mode); !made) return made;
  }
  if (::mkdir(path.c_str(), mode) == 0) return {};
  int err = errno;
  // Another process may have made it between the checks.
  if (err == EEXIST && IsDirectory(path)) return {};
  return MkdirError(path, err);
}

}  // namespace logger
