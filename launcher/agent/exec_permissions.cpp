#include "launcher/agent/exec_permissions.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "internal/files/dir_names.h"
#include "internal/lexicalpath/lexical_path.h"
#include "internal/result/os_error.h"
#include "launcher/agent/console.h"
#include "internal/fd/unique_fd.h"

namespace pellora::agent {
namespace {

Error SysError(const char* verb, const std::string& path, int err) { return OsError(verb, path, err); }

// The names in the directory open at `fd`, sorted by their bytes.
Result<std::vector<std::string>> ListNames(int fd, const std::string& path) { return files::ListNamesAt(fd, path, true); }

// Pre-order, children in name order, without recursion: a package may nest
// directories many thousands deep. Only the directory being listed is open;
// its parent is opened again through ".." and must be the one left.
Status WalkBelow(const WalkEntry& top, const WalkVisitor& visit) {
  struct Level {
    WalkEntry entry;
    std::vector<std::string> names;
    size_t next = 0;
    dev_t dev = 0;
    ino_t ino = 0;
  };
  std::vector<Level> levels;
  UniqueFd current;  // the directory of levels.back()

  // Visits `entry`; a directory becomes the new current level.
  auto enter = [&](const WalkEntry& entry) -> Status {
    Status st = visit(entry, Status::Ok());
    if (!st || !S_ISDIR(entry.info.st_mode)) return st;
    UniqueFd fd(::openat(entry.dirFd, entry.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) return visit(entry, SysError("open", entry.path, errno));
    struct stat self {};
    if (::fstat(fd.get(), &self) != 0) return visit(entry, SysError("stat", entry.path, errno));
    auto names = ListNames(fd.get(), entry.path);
    if (!names) return visit(entry, names.error());
    levels.push_back({entry, std::move(*names), 0, self.st_dev, self.st_ino});
    current = std::move(fd);
    return Status::Ok();
  };
  // Back to the parent level once a directory is done.
  auto leave = [&]() -> Status {
    levels.pop_back();
    if (levels.empty()) return Status::Ok();
    const Level& parent = levels.back();
    UniqueFd fd(::openat(current.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat self {};
    if (!fd.valid() || ::fstat(fd.get(), &self) != 0)
      return visit(parent.entry, SysError("open", parent.entry.path, errno));
    if (self.st_dev != parent.dev || self.st_ino != parent.ino)
      return visit(parent.entry, SysError("open", parent.entry.path, ESTALE));  // moved during the walk
    current = std::move(fd);
    return Status::Ok();
  };

  if (Status st = enter(top); !st) return st;
  while (!levels.empty()) {
    Level& level = levels.back();
    if (level.next == level.names.size()) {
      if (Status st = leave(); !st) return st;
      continue;
    }
    const std::string name = level.names[level.next++];
    WalkEntry child;
    child.path = level.entry.path + "/" + name;
    child.rel = level.entry.rel.empty() ? name : level.entry.rel + "/" + name;
    child.dirFd = current.get();
    child.name = name;
    if (::fstatat(current.get(), name.c_str(), &child.info, AT_SYMLINK_NOFOLLOW) != 0) {
      Status failed = visit(child, SysError("lstat", child.path, errno));
      if (!failed) return failed;
      continue;
    }
    if (Status below = enter(child); !below) return below;
  }
  return Status::Ok();
}

// Changes the bits of the entry itself, never of what a link points at.
Status ChmodNoFollow(const WalkEntry& entry) {
  if (::fchmodat(entry.dirFd, entry.name.c_str(), 0755, AT_SYMLINK_NOFOLLOW) == 0) return Status::Ok();
  int err = errno;
  if (err != EOPNOTSUPP) return SysError("chmod", entry.path, err);
  // Refused for a link, or /proc is missing: through a descriptor of the
  // entry itself, when it is still the one the walk saw.
  UniqueFd fd(::openat(entry.dirFd, entry.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return SysError("chmod", entry.path, errno == ELOOP ? EOPNOTSUPP : errno);
  struct stat now {};
  if (::fstat(fd.get(), &now) != 0) return SysError("chmod", entry.path, errno);
  if (now.st_ino != entry.info.st_ino || now.st_dev != entry.info.st_dev)
    return SysError("chmod", entry.path, ESTALE);
  if (::fchmod(fd.get(), 0755) != 0) return SysError("chmod", entry.path, errno);
  return Status::Ok();
}

}  // namespace

Status WalkNoFollow(const std::string& base, const std::string& rel, const WalkVisitor& visit) {
  WalkEntry entry;
  entry.path = rel.empty() ? base : base + "/" + rel;
  entry.rel = lexicalpath::CleanPath(rel.empty() ? "." : rel);
  if (entry.rel == ".") entry.rel.clear();
  // The directories on the way down stay open for the whole walk.
  std::vector<UniqueFd> way;
  way.emplace_back(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!way.back().valid()) return visit(entry, SysError("open", base, errno));
  std::string leaf = ".";
  size_t start = 0;
  while (start < rel.size()) {
    size_t slash = rel.find('/', start);
    if (slash == std::string::npos) {
      leaf = rel.substr(start);
      break;
    }
    std::string part = rel.substr(start, slash - start);
    start = slash + 1;
    if (part.empty()) continue;
    way.emplace_back(::openat(way.back().get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!way.back().valid()) return visit(entry, SysError("open", entry.path, errno));
  }
  entry.dirFd = way.back().get();
  entry.name = leaf;
  if (::fstatat(entry.dirFd, leaf.c_str(), &entry.info, AT_SYMLINK_NOFOLLOW) != 0)
    return visit(entry, SysError("lstat", entry.path, errno));
  return WalkBelow(entry, visit);
}

Status setExecPermissions(const WalkEntry& entry, const Status& walkError, const PackageEntries& brought,
                          std::ostream& out) {
  if (!walkError) return walkError;
  if (S_ISDIR(entry.info.st_mode)) {
    if (!brought.Holds(entry.rel) && !brought.HoldsBelow(entry.rel)) return Status::Ok();
    Status st = ChmodNoFollow(entry);
    if (st) Print(out, "Set dir permission for " + entry.path + "\n");
    else Print(out, "Failed to set dir permission for " + entry.path + ": " + st.error().text() + "\n");
  } else if (S_ISREG(entry.info.st_mode)) {
    if (!brought.Holds(entry.rel)) return Status::Ok();
    Status st = ChmodNoFollow(entry);
    if (st) Print(out, "Set file permission for " + entry.path + "\n");
    else Print(out, "Failed to set file permission for " + entry.path + ": " + st.error().text() + "\n");
  }
  return Status::Ok();
}

void SetExecPermissionsUnder(const std::string& base, const std::string& rel, const PackageEntries& brought,
                             std::ostream& out) {
  // The walk's own error only ends the walk; there is nothing more to say.
  (void)WalkNoFollow(base, rel, [&](const WalkEntry& e, const Status& err) {
    return setExecPermissions(e, err, brought, out);
  });
}

}  // namespace pellora::agent
