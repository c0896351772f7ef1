#include "launcher/agent/exec_permissions.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "internal/files/dir_names.h"
#include "internal/lexicalpath/lexical_path.h"
#include "internal/result/os_error.h"
#include "launcher/agent/console.h"
#include "launcher/agent/exec_area.h"
#include "launcher/agent/process_umask.h"
#include "internal/fd/unique_fd.h"

namespace pellora::agent {
namespace {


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
    if (!fd.valid()) return visit(entry, OsError("open", entry.path, errno));
    struct stat self {};
    if (::fstat(fd.get(), &self) != 0) return visit(entry, OsError("stat", entry.path, errno));
    auto names = files::ListNamesAt(fd.get(), entry.path, /*sorted=*/true);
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
      return visit(parent.entry, OsError("open", parent.entry.path, errno));
    if (self.st_dev != parent.dev || self.st_ino != parent.ino)
      return visit(parent.entry, OsError("open", parent.entry.path, ESTALE));  // moved during the walk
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
      Status failed = visit(child, OsError("lstat", child.path, errno));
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
  if (err != EOPNOTSUPP) return OsError("chmod", entry.path, err);
  // Refused for a link, or /proc is missing: through a descriptor of the
  // entry itself, when it is still the one the walk saw.
  UniqueFd fd(::openat(entry.dirFd, entry.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return OsError("chmod", entry.path, errno == ELOOP ? EOPNOTSUPP : errno);
  struct stat now {};
  if (::fstat(fd.get(), &now) != 0) return OsError("chmod", entry.path, errno);
  if (now.st_ino != entry.info.st_ino || now.st_dev != entry.info.st_dev)
    return OsError("chmod", entry.path, ESTALE);
  if (::fchmod(fd.get(), 0755) != 0) return OsError("chmod", entry.path, errno);
  return Status::Ok();
}

// Finds `base`/`rel` without following links below `base`: `entry` is
// filled in as far as it is known, and `way` keeps the directories on the
// way down open for as long as the entry is used.
Status OpenEntry(const std::string& base, const std::string& rel, WalkEntry& entry, std::vector<UniqueFd>& way) {
  entry.path = rel.empty() ? base : base + "/" + rel;
  entry.rel = lexicalpath::CleanPath(rel.empty() ? "." : rel);
  if (entry.rel == ".") entry.rel.clear();
  way.clear();
  way.emplace_back(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!way.back().valid()) return OsError("open", base, errno);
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
    if (!way.back().valid()) return OsError("open", entry.path, errno);
  }
  entry.dirFd = way.back().get();
  entry.name = leaf;
  if (::fstatat(entry.dirFd, leaf.c_str(), &entry.info, AT_SYMLINK_NOFOLLOW) != 0)
    return OsError("lstat", entry.path, errno);
  return Status::Ok();
}

// Console lines that go out together, one write per batch; a failure line
// goes out at once, after those before it.
class LineBatch {
 public:
  explicit LineBatch(std::ostream& out) : out_(out) {}
  ~LineBatch() { Flush(); }
  void Add(const std::string& line) {
    buf_ += line;
    if (buf_.size() >= kBatchBytes) Flush();
  }
  void AddFailure(const std::string& line) {
    Flush();
    Print(out_, line);
  }
  void Flush() {
    if (buf_.empty()) return;
    Print(out_, buf_);
    buf_.clear();
  }

 private:
  static constexpr size_t kBatchBytes = 64 * 1024;
  std::ostream& out_;
  std::string buf_;
};

// The walk's order: parents before their contents, the names of one
// directory in byte order. A slash sorts before every byte a name can hold.
bool WalkOrder(const std::string& a, const std::string& b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    if (a[i] == b[i]) continue;
    if (a[i] == '/') return true;
    if (b[i] == '/') return false;
    return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
  }
  return a.size() < b.size();
}

// What the walk of `rel` acts on: the entries the package brought there and
// the directories holding them, `rel` itself included, in the walk's order.
std::vector<std::pair<std::string, PackageEntries::Kind>> ActedOn(const std::string& rel,
                                                                   const PackageEntries& brought) {
  std::vector<std::pair<std::string, PackageEntries::Kind>> acted;
  std::unordered_set<std::string> dirs;
  const std::string prefix = rel + "/";
  for (const auto& [path, kind] : brought) {
    if (path != rel && !path.starts_with(prefix)) continue;
    acted.emplace_back(path, kind);
    if (kind == PackageEntries::Kind::Directory) dirs.insert(path);
  }
  const size_t own = acted.size();
  for (size_t i = 0; i < own; ++i) {
    std::string dir = acted[i].first;
    while (dir.size() > rel.size()) {
      dir.resize(dir.rfind('/'));
      if (!dirs.insert(dir).second) break;  // it and its parents are in already
      acted.emplace_back(dir, PackageEntries::Kind::Directory);
    }
  }
  std::sort(acted.begin(), acted.end(), [](const auto& a, const auto& b) { return WalkOrder(a.first, b.first); });
  return acted;
}

// Gives `entry` the agent's permission bits when the package brought it (or,
// for a directory, something below it), with its console line in `line`
// ("" when not acted on); the chmod's failure.
Status SetEntryPermission(const WalkEntry& entry, const PackageEntries& brought, std::string& line) {
  if (S_ISDIR(entry.info.st_mode)) {
    if (!brought.Holds(entry.rel) && !brought.HoldsBelow(entry.rel)) return Status::Ok();
    Status st = ChmodNoFollow(entry);
    line = st ? "Set dir permission for " + entry.path + "\n"
              : "Failed to set dir permission for " + entry.path + ": " + st.error().text() + "\n";
    return st;
  }
  if (S_ISREG(entry.info.st_mode)) {
    if (!brought.Holds(entry.rel)) return Status::Ok();
    Status st = ChmodNoFollow(entry);
    line = st ? "Set file permission for " + entry.path + "\n"
              : "Failed to set file permission for " + entry.path + ": " + st.error().text() + "\n";
    return st;
  }
  return Status::Ok();
}

}  // namespace

Status WalkNoFollow(const std::string& base, const std::string& rel, const WalkVisitor& visit) {
  WalkEntry entry;
  // The directories on the way down stay open for the whole walk.
  std::vector<UniqueFd> way;
  if (Status found = OpenEntry(base, rel, entry, way); !found) return visit(entry, found);
  return WalkBelow(entry, visit);
}

Status setExecPermissions(const WalkEntry& entry, const Status& walkError, const PackageEntries& brought,
                          std::ostream& out) {
  if (!walkError) return walkError;
  std::string line;
  (void)SetEntryPermission(entry, brought, line);  // a failed entry is told and the walk goes on
  Print(out, line);
  return Status::Ok();
}

void SetExecPermissionsUnder(const std::string& base, const std::string& rel, const PackageEntries& brought,
                             std::ostream& out) {
  // The walk's own error only ends the walk; there is nothing more to say.
  (void)WalkNoFollow(base, rel, [&](const WalkEntry& e, const Status& err) {
    return setExecPermissions(e, err, brought, out);
  });
}

void SetBroughtPermissions(const std::string& base, const std::string& rel, const PackageEntries& brought,
                           std::ostream& out) {
  // A directory made under a umask that leaves 0755 whole has its bits already.
  const bool madeDirsFinal = (ProcessUmask() & kExecMode) == 0;
  LineBatch lines(out);
  std::vector<UniqueFd> way;
  for (const auto& [path, kind] : ActedOn(rel, brought)) {
    const std::string shown = base + "/" + path;
    if (kind == PackageEntries::Kind::File) {
      lines.Add("Set file permission for " + shown + "\n");
      continue;
    }
    if (madeDirsFinal && brought.MadeDirectory(path)) {
      lines.Add("Set dir permission for " + shown + "\n");
      continue;
    }
    // There before: the walk's own action, on the entry as it is now.
    WalkEntry entry;
    Status found = OpenEntry(base, path, entry, way);
    if (!found) return;  // where the walk would have stopped
    std::string line;
    if (Status set = SetEntryPermission(entry, brought, line); !set) lines.AddFailure(line);
    else lines.Add(line);
  }
}

}  // namespace pellora::agent
