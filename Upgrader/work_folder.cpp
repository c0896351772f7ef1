#include "Upgrader/work_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "internal/result/os_error.h"

namespace pellora::upgrader {
namespace {

Error PlantedLink(const std::string& path) {
  return Error(path + " is a symbolic link; remove it so that updates can run");
}

}  // namespace

Status CheckWorkFolder(const std::string& applicationPath) {
  const std::string temp = applicationPath + "/temp";
  const int fd = open(temp.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // Kept because the lstat below may overwrite errno, while the last return must report why open
    // failed.
    const int err = errno;
    struct stat st {};
    if (lstat(temp.c_str(), &st) != 0) return errno == ENOENT ? Status() : Status(OsError("lstat", temp, errno));
    if (S_ISLNK(st.st_mode)) return PlantedLink(temp);
    // Something else that is no directory: the replacement reports it.
    if (err == ENOTDIR) return {};
    return OsError("open", temp, err);
  }
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    const int err = errno;
    // Without a stream the descriptor still belongs to this function; once fdopendir succeeds,
    // closedir closes it as well.
    close(fd);
    return OsError("open", temp, err);
  }
  Status found;
  while (const dirent* entry = readdir(dir)) {
    struct stat st {};
    // Looks at the entry itself, relative to the opened folder, not at a link's target.
    if (fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
      found = PlantedLink(temp + "/" + entry->d_name);
      break;
    }
  }
  closedir(dir);
  return found;
}

}  // namespace pellora::upgrader
