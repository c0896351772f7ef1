#pragma once
// A small disk for fault tests: a tmpfs of a few hundred KiB mounted in this
// process's own mount namespace (nothing outside the process sees it), that a
// test can fill up or make read-only at the moment it wants the fault.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>

#include "test_files.h"

namespace faults_test {

namespace fs = std::filesystem;

inline bool WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out.flush());
}

// Enters a private mount namespace once per process: as root directly, else
// through a user namespace in which this user is root. Empty on success,
// else why it cannot be done here.
inline std::string EnterPrivateMounts() {
  static std::string outcome = [] {
    uid_t uid = ::geteuid();
    gid_t gid = ::getegid();
    if (uid == 0) {
      if (::unshare(CLONE_NEWNS) != 0) return std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
    } else {
      if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
        return std::string("unshare(CLONE_NEWUSER|CLONE_NEWNS): ") + std::strerror(errno);
      if (!WriteText("/proc/self/setgroups", "deny") ||
          !WriteText("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
          !WriteText("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
        return std::string("cannot map the user into its namespace");
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      return std::string("making mounts private: ") + std::strerror(errno);
    return std::string();
  }();
  return outcome;
}

class SmallDisk {
 public:
  // `why` receives the reason when no disk can be made (the test then skips).
  static std::optional<SmallDisk> Make(size_t bytes, std::string& why) {
    why = EnterPrivateMounts();
    if (!why.empty()) return std::nullopt;
    std::optional<test_files::TempDir> point;
    try {
      point.emplace("pellora-faults");
    } catch (const std::runtime_error& e) {
      why = e.what();
      return std::nullopt;
    }
    std::string opts = "size=" + std::to_string(bytes) + ",mode=0700";
    if (::mount("pellora-faults", point->path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, opts.c_str()) != 0) {
      why = std::string("mount tmpfs: ") + std::strerror(errno);
      return std::nullopt;
    }
    return SmallDisk(std::move(*point));
  }

  SmallDisk(SmallDisk&& o) noexcept : point_(std::move(o.point_)), path_(std::move(o.path_)) { o.path_.clear(); }
  SmallDisk& operator=(SmallDisk&&) = delete;
  // The mount point itself goes with point_.
  ~SmallDisk() {
    if (!path_.empty()) ::umount2(path_.c_str(), MNT_DETACH);
  }

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  // Fills the disk with a filler file, then gives back `leave` bytes (whole
  // pages), so the next writes fail once they need more than that.
  void FillLeaving(size_t leave) {
    int fd = ::open(Filler().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) std::abort();
    static const std::string block(4096, 'f');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    struct stat st{};
    ::fstat(fd, &st);
    off_t keep = st.st_size > static_cast<off_t>(leave) ? st.st_size - static_cast<off_t>(leave) : 0;
    keep -= keep % 4096;
    if (::ftruncate(fd, keep) != 0) std::abort();
    ::close(fd);
  }
  void Free() { ::unlink(Filler().c_str()); }

  bool MakeReadOnly() {
    return ::mount(nullptr, path_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr) == 0;
  }
  bool MakeWritable() {
    return ::mount(nullptr, path_.c_str(), nullptr, MS_REMOUNT | MS_NOSUID | MS_NODEV, nullptr) == 0;
  }

  std::string Filler() const { return path_ + "/.filler"; }

 private:
  explicit SmallDisk(test_files::TempDir point) : point_(std::move(point)), path_(point_.path().string()) {}
  test_files::TempDir point_;
  std::string path_;
};

// A disk that loses writes once the test says so: an ext4 file system in a
// sparse image on a SmallDisk, mounted through a loop device. After
// FailWrites fills the SmallDisk, every later write-out to the image fails
// with an I/O error, as a dying disk does, while what is already on it stays
// readable.
class FailingDisk {
 public:
  static std::optional<FailingDisk> Make(std::string& why) {
    std::optional<SmallDisk> backing = SmallDisk::Make(16 * 1024 * 1024, why);
    if (!backing) return std::nullopt;
    const std::string image = *backing / "image", mounted = *backing / "mnt";
    if (::mkdir(mounted.c_str(), 0700) != 0) {
      why = std::string("mkdir: ") + std::strerror(errno);
      return std::nullopt;
    }
    const int fd = ::open(image.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    const bool sized = fd >= 0 && ::ftruncate(fd, 64 * 1024 * 1024) == 0;
    if (fd >= 0) ::close(fd);
    if (!sized) {
      why = std::string("image: ") + std::strerror(errno);
      return std::nullopt;
    }
    // Without a journal the file system keeps going after the failed
    // writes, so only the flush reports them.
    const std::string tools = "PATH=\"$PATH:/usr/sbin:/sbin\" ";
    if (std::system((tools + "mkfs.ext4 -q -F -O ^has_journal -E nodiscard,lazy_itable_init=1 " + image +
                     " >/dev/null 2>&1").c_str()) != 0) {
      why = "mkfs.ext4 failed (e2fsprogs)";
      return std::nullopt;
    }
    if (std::system((tools + "mount -t ext4 -o loop " + image + " " + mounted + " >/dev/null 2>&1").c_str()) != 0) {
      why = "no loop device can be mounted here";
      return std::nullopt;
    }
    return FailingDisk(std::move(*backing), mounted);
  }

  FailingDisk(FailingDisk&& o) noexcept : backing_(std::move(o.backing_)), path_(std::move(o.path_)) {
    o.path_.clear();
  }
  FailingDisk& operator=(FailingDisk&&) = delete;
  ~FailingDisk() {
    // The loop device goes with the last mount of the image.
    if (!path_.empty()) ::umount2(path_.c_str(), MNT_DETACH);
  }

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  // Everything written so far reaches the image; nothing written later will.
  void FailWrites() {
    const int fd = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || ::syncfs(fd) != 0) std::abort();
    ::close(fd);
    backing_.FillLeaving(0);
  }

 private:
  FailingDisk(SmallDisk backing, std::string path) : backing_(std::move(backing)), path_(std::move(path)) {}
  SmallDisk backing_;
  std::string path_;
};

inline std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Bytes a compressor cannot shrink, so a package really needs its size on disk.
inline std::string Incompressible(size_t size, unsigned seed) {
  std::string out(size, '\0');
  uint64_t x = 0x9E3779B97F4A7C15ull * (seed + 1);
  for (char& c : out) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    c = static_cast<char>(x);
  }
  return out;
}

}  // namespace faults_test
