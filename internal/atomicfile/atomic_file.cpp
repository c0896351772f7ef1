#include "internal/atomicfile/atomic_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <utility>

#include "internal/result/os_error.h"

namespace pellora::atomicfile {
namespace {


// "/etc/app.conf" gives "/etc" and a bare "app.conf" gives ".". "/x" needs its own case, as
// cutting at the slash would leave an empty path.
std::string DirectoryOf(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Shared by the code that makes temporaries and the code that recognises them by length; the two
// must agree.
constexpr size_t kSuffixLength = 6;

// ".<name>.tmp-" for the target `path`.
std::string TemporaryPrefix(const std::string& path) {
  auto slash = path.rfind('/');
  return "." + (slash == std::string::npos ? path : path.substr(slash + 1)) + ".tmp-";
}

// "<dir>/.<name>.tmp-<random>": hidden, beside the target, so the rename
// stays within one file system.
std::string TemporaryName(const std::string& path) {
  // The directory part keeps its slash: "a/b" becomes "a/.b.tmp-" plus the suffix, while a bare
  // "b" stays a bare name, as WriteFileAtomicAt needs for openat.
  auto slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  unsigned char random[kSuffixLength] = {};
  size_t got = 0;
  while (got < sizeof random) {
    ssize_t n = ::getrandom(random + got, sizeof random - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // O_EXCL still keeps names apart; retries pick another
    got += static_cast<size_t>(n);
  }
  static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  static std::atomic<unsigned> counter{0};
  // Changes the suffix on each call even when getrandom delivers nothing: six zero bytes give
  // "555555" with salt 5 and "666666" with salt 6.
  const unsigned salt = counter.fetch_add(1, std::memory_order_relaxed);
  std::string suffix;
  for (unsigned char c : random) suffix += kDigits[(c + salt) % 62];
  return dir + TemporaryPrefix(path) + suffix;
}

Status SyncDirectory(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A directory we may write but not read cannot be flushed; the rename is
  // done all the same.
  if (fd < 0) return errno == EACCES ? Status() : Status(OsError("open", dir, errno));
  int rc = ::fsync(fd);
  int err = errno;
  ::close(fd);
  // Some file systems cannot flush a directory; the rename itself is done.
  if (rc != 0 && err != EINVAL) return OsError("sync", dir, err);
  return {};
}

}  // namespace

AtomicFile::AtomicFile(std::string path, std::string temp, int fd, mode_t mode)
    : path_(std::move(path)), temp_(std::move(temp)), fd_(fd), mode_(mode) {}

// temp_ is exchanged, not just moved, because a moved-from string has no guaranteed value; a
// leftover name would make the source's destructor delete the file now owned here.
AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : path_(std::move(other.path_)),
      temp_(std::exchange(other.temp_, std::string())),
      fd_(std::exchange(other.fd_, -1)),
      mode_(other.mode_) {}

AtomicFile& AtomicFile::operator=(AtomicFile&& other) noexcept {
  if (this != &other) {
    // Drops this object's own unfinished temporary before taking over the other's.
    Discard();
    path_ = std::move(other.path_);
    temp_ = std::exchange(other.temp_, std::string());
    fd_ = std::exchange(other.fd_, -1);
    mode_ = other.mode_;
  }
  return *this;
}

AtomicFile::~AtomicFile() { Discard(); }

// Safe to repeat, since both members are reset. After a successful Commit both are already
// cleared, so the destructor finds nothing to do.
void AtomicFile::Discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
}

Result<AtomicFile> AtomicFile::Create(const std::string& path, mode_t mode) {
  if (path.empty()) return OsError("open", "\"\"", ENOENT);
  mode &= 07777;
  for (int attempt = 0;; ++attempt) {
    std::string temp = TemporaryName(path);
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) return AtomicFile(path, std::move(temp), fd, mode);
    if (errno == EINTR || (errno == EEXIST && attempt < 100)) continue;
    return OsError("open", temp, errno);
  }
}

Status AtomicFile::Write(std::string_view bytes) {
  if (fd_ < 0) return Error("write " + path_ + ": file already closed");
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return OsError("write", temp_, errno);
    if (n == 0) return OsError("write", temp_, EIO);
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Status AtomicFile::Commit(Flush flush) {
  if (fd_ < 0) return Error("commit " + path_ + ": file already closed");
  Status status;
  // The exact bits, not the umask's idea of them; before the flush so the
  // mode is as durable as the data.
  if (::fchmod(fd_, mode_) != 0) {
    status = OsError("chmod", temp_, errno);
  } else if (flush == Flush::Durable && ::fsync(fd_) != 0) {
    status = OsError("sync", temp_, errno);
  } else {
    int rc = ::close(fd_);
    fd_ = -1;
    if (rc != 0) status = OsError("close", temp_, errno);
  }
  if (status.ok() && ::rename(temp_.c_str(), path_.c_str()) != 0)
    status = Error("rename " + temp_ + " " + path_ + ": " + std::strerror(errno), CodeOfErrno(errno));
  if (!status.ok()) {
    Discard();
    return status;
  }
  temp_.clear();
  if (flush == Flush::None) return {};
  return SyncDirectory(DirectoryOf(path_));
}

Status WriteFileAtomic(const std::string& path, std::string_view bytes, mode_t mode) {
  // Any early return below destroys `file`, and with it the temporary.
  Result<AtomicFile> file = AtomicFile::Create(path, mode);
  if (!file) return file.error();
  if (Status s = file->Write(bytes); !s.ok()) return s;
  return file->Commit();
}

Status WriteFileAtomicAt(int dirFd, const std::string& dirShown, const std::string& name, std::string_view bytes,
                         mode_t mode, AtomicFile::Flush flush) {
  if (name.empty() || name.find('/') != std::string::npos) return OsError("open", dirShown + "/" + name, EINVAL);
  mode &= 07777;
  std::string temp;
  int fd = -1;
  for (int attempt = 0;; ++attempt) {
    temp = TemporaryName(name);
    fd = ::openat(dirFd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) break;
    if (errno == EINTR || (errno == EEXIST && attempt < 100)) continue;
    return OsError("open", dirShown + "/" + temp, errno);
  }
  const std::string shown = dirShown + "/" + temp;
  Status status;
  for (std::string_view rest = bytes; status.ok() && !rest.empty();) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) status = OsError("write", shown, n < 0 ? errno : EIO);
    else rest.remove_prefix(static_cast<size_t>(n));
  }
  if (status.ok() && ::fchmod(fd, mode) != 0) status = OsError("chmod", shown, errno);
  if (status.ok() && flush == AtomicFile::Flush::Durable && ::fsync(fd) != 0) status = OsError("sync", shown, errno);
  if (::close(fd) != 0 && status.ok()) status = OsError("close", shown, errno);
  if (status.ok() && ::renameat(dirFd, temp.c_str(), dirFd, name.c_str()) != 0)
    status = Error("rename " + shown + " " + dirShown + "/" + name + ": " + std::strerror(errno), CodeOfErrno(errno));
  if (!status.ok()) {
    (void)::unlinkat(dirFd, temp.c_str(), 0);
    return status;
  }
  if (flush == AtomicFile::Flush::None) return {};
  // Some file systems cannot flush a directory; the rename itself is done.
  if (::fsync(dirFd) != 0 && errno != EINVAL && errno != EBADF) return OsError("sync", dirShown, errno);
  return {};
}

// Works on a best-effort basis: a directory that cannot be opened yields 0, and files that cannot
// be examined or removed are passed over uncounted.
size_t RemoveStaleTemporaries(const std::string& path, std::chrono::seconds age) {
  const std::string dirPath = DirectoryOf(path);
  const std::string prefix = TemporaryPrefix(path);
  DIR* dir = ::opendir(dirPath.c_str());
  if (dir == nullptr) return 0;
  const auto cutoff = std::chrono::system_clock::now() - age;
  size_t removed = 0;
  while (const dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    // The exact length matters as well as the prefix: for target "a", ".a.tmp-" has 7 characters,
    // so only names of 13 qualify.
    if (name.size() != prefix.size() + kSuffixLength || name.substr(0, prefix.size()) != prefix) continue;
    struct stat st{};
    // Links are not followed, so a symbolic link with a matching name is judged as a link and left
    // alone.
    if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    const auto modified = std::chrono::system_clock::from_time_t(st.st_mtim.tv_sec);
    // With an age of 3600 seconds, a file modified ten minutes ago stays and one modified two
    // hours ago goes.
    if (modified >= cutoff) continue;
    if (::unlinkat(::dirfd(dir), entry->d_name, 0) == 0) ++removed;
  }
  ::closedir(dir);
  return removed;
}

}  // namespace pellora::atomicfile
