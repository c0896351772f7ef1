/*
 * Reads a whole directory into memory and closes it before returning, so a caller may change the
 * directory while going through the names.
 */
#include "Upgrader/dir_listing.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "Upgrader/os_error.h"

namespace pellora::upgrader {
namespace {

struct DirCloser {
  void operator()(DIR* d) const { closedir(d); }
};

}  // namespace

Result<std::vector<std::string>> ListNames(const std::string& path, bool sorted) {
  std::unique_ptr<DIR, DirCloser> dir(opendir(path.c_str()));
  if (!dir) return OsError("open", path, errno);
  std::vector<std::string> names;
  for (;;) {
    // readdir returns null both at the end and on failure. Only errno, cleared before each call,
    // tells them apart.
    errno = 0;
    dirent* e = readdir(dir.get());
    if (e == nullptr) {
      if (errno != 0) return OsError("readdirent", path, errno);
      break;
    }
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  if (sorted) std::sort(names.begin(), names.end());
  return names;
}

}  // namespace pellora::upgrader
