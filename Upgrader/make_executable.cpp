#include "Upgrader/make_executable.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "internal/files/dir_names.h"
#include "internal/result/os_error.h"
#include "internal/logger/logger.h"

namespace pellora::upgrader {

Status MakeFilesExecutable(const std::string& path) {
  logger::Info("Making files executable in directory: " + path);
  Result<std::vector<std::string>> names = files::ListNames(path, true);
  if (!names) return Error("error reading directory " + path + ": " + names.error().text());

  for (const std::string& name : *names) {
    const std::string full = path + "/" + name;
    struct stat st {};
    if (lstat(full.c_str(), &st) != 0)
      return Error("error getting info for " + full + ": " + OsError("lstat", full, errno).text());
    // A link would hand the change to whatever it points at, possibly
    // outside the application directory.
    if (S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode)) continue;
    if (fchmodat(AT_FDCWD, full.c_str(), (st.st_mode & 07777) | 0111, 0) != 0)
      return Error("error setting executable permission for " + full + ": " +
                   OsError("chmod", full, errno).text());
    logger::Debug("Made " + full + " executable");
  }
  return {};
}

}  // namespace pellora::upgrader
