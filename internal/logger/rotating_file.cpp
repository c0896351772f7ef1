#include "internal/logger/rotating_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "internal/result/os_error.h"
#include "internal/logger/log_file_open.h"

namespace pellora::logger {
namespace {

constexpr mode_t kParentMode = 0744;

std::int64_t UnixMillisNow() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Renames `from` to its rotated name. Two rotations in one millisecond must
// not overwrite each other, so a taken name moves the time on by a millisecond.
// The names are taken in the log's directory opened without following a
// link, so a link planted there since the file was opened moves nothing.
pellora::Status RenameToBackup(const std::string& from, const LogName& name) {
  LogDirectoryOpenResult dir = OpenLogDirectory(name.dir);
  if (!dir.fd.valid()) return pellora::Error("can't rename log file " + from + ": " + dir.error.text());
  const std::string fromName = name.stem + name.ext;
  std::int64_t millis = UnixMillisNow();
  for (int attempt = 0; attempt < 1000; ++attempt) {
    std::string to = BackupPath(name, millis + attempt);
    const std::string toName = to.substr(to.rfind('/') + 1);
    const int d = dir.fd.get();
    if (::renameat2(d, fromName.c_str(), d, toName.c_str(), RENAME_NOREPLACE) == 0) return {};
    int err = errno;
    if (err == EEXIST) continue;
    if (err == ENOENT) return {};  // nothing left to move aside
    if (err == EINVAL || err == ENOSYS) {  // a file system without no-replace
      if (::renameat(d, fromName.c_str(), d, toName.c_str()) == 0) return {};
      err = errno;
    }
    return pellora::Error("can't rename log file: rename " + from + " " + to + ": " + std::strerror(err));
  }
  return pellora::Error("can't rename log file " + from + ": every rotated name is taken");
}

}  // namespace

int WriteFully(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

RotatingFile::RotatingFile(RotatingFileOptions options)
    : options_(std::move(options)), name_(SplitLogPath(options_.path)), cleaner_(name_, options_.maxBackups) {}

pellora::Status RotatingFile::Write(std::string_view entry) {
  const auto length = static_cast<std::int64_t>(entry.size());
  std::lock_guard lock(mutex_);
  if (!toStandardError_ && length > options_.maxBytes) {
    return pellora::Error("write length " + std::to_string(length) + " exceeds maximum file size " +
                          std::to_string(options_.maxBytes));
  }
  if (!fd_.valid() && !toStandardError_) {
    if (pellora::Status opened = OpenExistingOrNew(entry.size()); !opened) return opened;
  } else if (!toStandardError_ && size_ + length > options_.maxBytes) {
    if (pellora::Status rotated = Rotate(); !rotated) return rotated;
  }
  if (toStandardError_) {
    if (int err = WriteFully(STDERR_FILENO, entry); err != 0) return pellora::OsError("write", "standard error", err);
    return {};
  }
  if (int err = WriteFully(fd_.get(), entry); err != 0) {
    // Part of it may have landed; learn the true size on this rare path.
    struct stat st {};
    if (::fstat(fd_.get(), &st) == 0) size_ = st.st_size;
    return pellora::OsError("write", options_.path, err);
  }
  size_ += length;
  return {};
}

pellora::Status RotatingFile::OpenExistingOrNew(std::size_t entryLength) {
  cleaner_.Request();
  LogFileOpenResult opened = OpenLogFile(options_.path, options_.createMode, kParentMode);
  if (!opened.ok) {
    if (opened.failure.unsafe) return UseStandardError(opened.failure.error);
    return opened.failure.error;
  }
  const std::int64_t existing = opened.file.st.st_size;
  fd_ = std::move(opened.file.fd);
  size_ = existing;
  if (!opened.file.created && existing + static_cast<std::int64_t>(entryLength) >= options_.maxBytes) return Rotate();
  return {};
}

pellora::Status RotatingFile::Rotate() {
  struct stat old {};
  const bool known = ::fstat(fd_.get(), &old) == 0;
  fd_.reset();
  size_ = 0;
  if (pellora::Status renamed = RenameToBackup(options_.path, name_); !renamed) return renamed;

  const mode_t mode = known ? (old.st_mode & 07777) : options_.createMode;
  LogFileOpenResult opened = OpenLogFile(options_.path, mode, kParentMode);
  if (!opened.ok) {
    if (opened.failure.unsafe) return UseStandardError(opened.failure.error);
    return opened.failure.error;
  }
  if (opened.file.created && known) {
    // The new file takes over the old one's bits, owner and group exactly
    // (the umask applied at creation).
    (void)::fchmod(opened.file.fd.get(), mode);
    if (old.st_uid != opened.file.st.st_uid || old.st_gid != opened.file.st.st_gid) {
      (void)::fchown(opened.file.fd.get(), old.st_uid, old.st_gid);
    }
  }
  size_ = opened.file.st.st_size;
  fd_ = std::move(opened.file.fd);
  cleaner_.Request();
  return {};
}

pellora::Status RotatingFile::UseStandardError(const pellora::Error& why) {
  toStandardError_ = true;
  fd_.reset();
  std::string warning = "logger: refusing to write the log file: " + why.text() + "; logging to standard error only\n";
  (void)WriteFully(STDERR_FILENO, warning);
  return {};
}

}  // namespace pellora::logger
