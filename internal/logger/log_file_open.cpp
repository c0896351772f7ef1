#include "internal/logger/log_file_open.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "internal/files/make_dirs.h"

namespace pellora::logger {
namespace {

constexpr int kAppendFlags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;

LogFileOpenResult Failed(bool unsafe, std::string text) {
  LogFileOpenResult r;
  r.failure.unsafe = unsafe;
  r.failure.error = pellora::Error(std::move(text));
  return r;
}

LogFileOpenResult OpenError(const std::string& path, int err) {
  // With O_NOFOLLOW, ELOOP means the last part of the path is a link.
  if (err == ELOOP) return Failed(true, path + " is a symbolic link");
  // A FIFO without a reader (thanks to O_NONBLOCK) or a directory.
  if (err == ENXIO || err == EISDIR) return Failed(true, path + " is not a regular file");
  return Failed(false, "open " + path + ": " + std::strerror(err));
}

// Checks what was opened; on success the descriptor is handed back blocking.
LogFileOpenResult Vet(const std::string& path, pellora::UniqueFd fd, bool created) {
  LogFileOpenResult r;
  if (::fstat(fd.get(), &r.file.st) != 0) return Failed(false, "stat " + path + ": " + std::strerror(errno));
  const struct stat& st = r.file.st;
  if (!S_ISREG(st.st_mode)) return Failed(true, path + " is not a regular file");
  uid_t me = ::geteuid();
  if (st.st_uid != me) {
    return Failed(true, path + " is owned by uid " + std::to_string(st.st_uid) + ", not by the current user (uid " +
                            std::to_string(me) + ")");
  }
  // A hard link is another name for someone's file, not a log file of ours.
  if (st.st_nlink > 1) return Failed(true, path + " has other hard links");
  int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags >= 0 && (flags & O_NONBLOCK)) (void)::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  r.file.fd = std::move(fd);
  r.file.created = created;
  r.ok = true;
  return r;
}

std::string ParentOf(const std::string& path) {
  std::string::size_type slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
  std::string::size_type slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool IsSymbolicLink(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace

LogDirectoryOpenResult OpenLogDirectory(const std::string& dir) {
  LogDirectoryOpenResult r;
  r.fd.reset(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (r.fd.valid()) return r;
  r.err = errno;
  // A link put where the directory belongs would send the log (and the
  // rotation's renames) to wherever it points.
  if (r.err == ELOOP || (r.err == ENOTDIR && IsSymbolicLink(dir))) {
    r.unsafe = true;
    r.error = pellora::Error(dir + " is a symbolic link");
  } else {
    r.error = pellora::Error("open " + dir + ": " + std::strerror(r.err));
  }
  return r;
}

LogFileOpenResult OpenLogFile(const std::string& path, mode_t createMode, mode_t parentMode) {
  const std::string parent = ParentOf(path);
  const std::string base = BaseOf(path);
  // A few rounds in case the file is removed or created between the calls.
  for (int round = 0; round < 4; ++round) {
    LogDirectoryOpenResult dir = OpenLogDirectory(parent);
    if (!dir.fd.valid()) {
      if (dir.err == ENOENT && parentMode != 0) {
        if (pellora::Status made = pellora::files::MakeDirs(parent, parentMode); !made) return Failed(false, made.error().text());
        parentMode = 0;  // made once; another ENOENT is a real failure
        continue;
      }
      return Failed(dir.unsafe, dir.error.text());
    }
    pellora::UniqueFd fd(::openat(dir.fd.get(), base.c_str(), kAppendFlags | O_NONBLOCK));
    if (fd.valid()) return Vet(path, std::move(fd), false);
    if (errno != ENOENT) return OpenError(path, errno);

    fd.reset(::openat(dir.fd.get(), base.c_str(), kAppendFlags | O_CREAT | O_EXCL, createMode));
    if (fd.valid()) return Vet(path, std::move(fd), true);
    int err = errno;
    if (err == EEXIST || err == ENOENT) continue;  // made or removed meanwhile
    return OpenError(path, err);
  }
  return Failed(false, "open " + path + ": the file keeps appearing and disappearing");
}

}  // namespace pellora::logger
