#include "Upgrader/file_ops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "internal/fd/unique_fd.h"
#include "internal/files/dir_names.h"
#include "internal/result/os_error.h"
#include "internal/logger/logger.h"

namespace pellora::upgrader {
namespace {

// Streams the rest of `in` into `out`: in the kernel where it can, else
// through a buffer. Errors name the side that failed.
Status CopyData(int in, int out, const std::string& src, const std::string& dst) {
  bool kernelCopy = true;
  std::unique_ptr<char[]> buffer;
  constexpr size_t kBlock = 256 * 1024;
  for (;;) {
    if (kernelCopy) {
      ssize_t n = copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
      if (n > 0) continue;
      if (n == 0) return {};
      if (errno == EINTR) continue;
      if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP &&
          errno != EPERM) {
        return OsError("write", dst, errno);
      }
      kernelCopy = false;
      buffer.reset(new char[kBlock]);
    }
    ssize_t n = read(in, buffer.get(), kBlock);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error(OsError("read", src, errno).text(), ErrorCode::ReadFailed);
    if (n == 0) return {};
    for (ssize_t done = 0; done < n;) {
      ssize_t w = write(out, buffer.get() + done, size_t(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return OsError("write", dst, errno);
      done += w;
    }
  }
}

// The errors with which a file system, or the kernel's rules for it, turn
// down a second name for a file that can still be read and copied.
bool LinkRefused(int err) {
  return err == EXDEV || err == EPERM || err == EMLINK || err == EOPNOTSUPP || err == ENOSYS || err == EACCES;
}

}  // namespace

Status Copy(const std::string& src, const std::string& dst) {
  UniqueFd in(open(src.c_str(), O_RDONLY | O_CLOEXEC));
  Error failure;
  if (!in.valid()) {
    failure = OsError("open", src, errno);
  } else {
    struct stat st {};
    if (fstat(in.get(), &st) != 0) {
      failure = OsError("stat", src, errno);
    } else if (S_ISDIR(st.st_mode)) {
      failure = OsError("read", src, EISDIR);
    } else {
      // Truncated only once it is known not to be `src` under another name.
      UniqueFd out(open(dst.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
      struct stat there {};
      std::optional<Error> refused;
      if (!out.valid()) refused = OsError("open", dst, errno);
      else if (fstat(out.get(), &there) != 0) refused = OsError("stat", dst, errno);
      else if (there.st_dev == st.st_dev && there.st_ino == st.st_ino) return {};
      else if (there.st_size != 0 && ftruncate(out.get(), 0) != 0) refused = OsError("truncate", dst, errno);
      if (refused) {
        logger::Error("Error writing file: " + refused->text());
        return *refused;
      }
      Status copied = CopyData(in.get(), out.get(), src, dst);
      if (copied.ok()) (void)sync_file_range(out.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
      if (copied.ok() && close(out.release()) != 0) copied = OsError("close", dst, errno);
      if (!copied.ok()) {
        // A read failure is the source's; anything else is the writing side's.
        const bool readSide = copied.error().code() == ErrorCode::ReadFailed;
        logger::Error(std::string(readSide ? "Error reading file: " : "Error writing file: ") +
                      copied.error().text());
      }
      return copied;
    }
  }
  logger::Error("Error reading file: " + failure.text());
  return failure;
}

Status LinkOrCopy(const std::string& src, const std::string& dst) {
  // The name at `dst` goes first, never written through: it may be a link
  // planted there, or `src` itself under a name an earlier run gave it.
  Error failure;
  if (unlink(dst.c_str()) != 0 && errno != ENOENT) {
    failure = OsError("unlink", dst, errno);
  } else if (linkat(AT_FDCWD, src.c_str(), AT_FDCWD, dst.c_str(), 0) == 0) {
    return {};
  } else if (LinkRefused(errno)) {
    // dst has no name at this point, so Copy creates a new file with its default mode instead of
    // keeping src's.
    return Copy(src, dst);
  } else {
    failure = OsError("link", dst, errno);
  }
  logger::Error("Error writing file: " + failure.text());
  return failure;
}

Status CopyFile(const std::string& src, const std::string& dst, FileCopy how) {
  return how == FileCopy::kLink ? LinkOrCopy(src, dst) : Copy(src, dst);
}

Status CopyLink(const std::string& src, const std::string& dst) {
  // readlink cuts long targets silently and adds no terminator. The extra byte makes that visible:
  // a result filling the whole buffer may be cut and is refused as ENAMETOOLONG.
  std::vector<char> target(PATH_MAX + 1);
  const ssize_t n = readlink(src.c_str(), target.data(), target.size());
  if (n < 0 || size_t(n) >= target.size()) {
    Error e = OsError("readlink", src, n < 0 ? errno : ENAMETOOLONG);
    logger::Error("Error reading file: " + e.text());
    return e;
  }
  // The target is taken over literally, so a relative one is resolved from dst's directory
  // afterwards.
  const std::string text(target.data(), size_t(n));
  Error failure;
  if (unlink(dst.c_str()) != 0 && errno != ENOENT)
    failure = OsError("unlink", dst, errno);
  else if (symlink(text.c_str(), dst.c_str()) != 0)
    failure = OsError("symlink", dst, errno);
  else
    return {};
  logger::Error("Error writing file: " + failure.text());
  return failure;
}

Status CopyTree(const std::string& src, const std::string& dst,
                const std::function<void(const std::string&)>& copied, FileCopy how) {
  std::vector<std::pair<std::string, std::string>> pending{{src, dst}};
  while (!pending.empty()) {
    const auto [from, to] = std::move(pending.back());
    pending.pop_back();
    struct stat st {};
    if (lstat(from.c_str(), &st) != 0) {
      Error e = OsError("lstat", from, errno);
      logger::Error("Error reading file: " + e.text());
      return e;
    }
    if (mkdir(to.c_str(), (st.st_mode & 0777) | S_IRWXU) != 0) {
      const int e = errno;
      struct stat there {};
      if (e != EEXIST || lstat(to.c_str(), &there) != 0 || !S_ISDIR(there.st_mode)) {
        Error failure = OsError("mkdir", to, e == EEXIST ? ENOTDIR : e);
        logger::Error("Error writing file: " + failure.text());
        return failure;
      }
    }
    Result<std::vector<std::string>> names = files::ListNames(from, true);
    if (!names) {
      logger::Error("Error reading file: " + names.error().text());
      return names.error();
    }
    for (const std::string& name : *names) {
      const std::string child = from + "/" + name;
      const std::string target = to + "/" + name;
      struct stat entry {};
      if (lstat(child.c_str(), &entry) != 0) {
        Error e = OsError("lstat", child, errno);
        logger::Error("Error reading file: " + e.text());
        return e;
      }
      if (S_ISDIR(entry.st_mode)) {
        pending.emplace_back(child, target);
      } else if (S_ISLNK(entry.st_mode)) {
        if (Status s = CopyLink(child, target); !s.ok()) return s;
      } else if (S_ISREG(entry.st_mode)) {
        if (Status s = CopyFile(child, target, how); !s.ok()) return s;
        copied(target);
      } else {
        Error e("read " + child + ": not a regular file, directory or link");
        logger::Error("Error reading file: " + e.text());
        return e;
      }
    }
  }
  return {};
}

mode_t ProcessUmask() {
  // /proc says it without the set-and-restore race of umask(2).
  if (FILE* f = fopen("/proc/self/status", "re")) {
    char line[256];
    unsigned value = 0;
    bool found = false;
    // The value is octal, hence %o: "0022" is read as 18, which is 022. The blank in the format
    // also matches a tab.
    while (fgets(line, sizeof line, f) != nullptr)
      if (sscanf(line, "Umask: %o", &value) == 1) {
        found = true;
        break;
      }
    fclose(f);
    if (found) return mode_t(value);
  }
  // umask can be read only by setting it, so files that other threads create between the two calls
  // get 022.
  const mode_t mask = umask(022);
  umask(mask);
  return mask;
}

}  // namespace pellora::upgrader
