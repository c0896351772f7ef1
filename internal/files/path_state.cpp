#include "internal/files/path_state.h"

#include <sys/stat.h>

#include <cerrno>

#include "internal/result/os_error.h"

namespace pellora::files {

bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

Existence IsFileExists(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return {true, {}};
  if (errno == ENOENT) return {false, {}};
  return {true, OsError("stat", path, errno)};
}

}  // namespace pellora::files
