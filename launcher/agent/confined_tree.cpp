#include "launcher/agent/confined_tree.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string_view>
#include <vector>

#include "internal/files/dir_beneath.h"
#include "internal/result/os_error.h"

#include "launcher/agent/process_umask.h"

namespace pellora::agent {
namespace {

Status WriteAll(int fd, const char* data, size_t size, const std::string& path) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return OsError("write", path, errno);
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return Status::Ok();
}

std::pair<std::string, std::string> SplitParent(const std::string& rel) {
  size_t slash = rel.rfind('/');
  if (slash == std::string::npos) return {"", rel};
  return {rel.substr(0, slash), rel.substr(slash + 1)};
}

// A file made with `mode` as creation mode gets exactly those bits: where
// the umask takes some away, they are set again.
Status GiveMode(int fd, mode_t mode, mode_t umask, const std::string& path) {
  if (mode == 0 || (mode & umask) == 0) return Status::Ok();
  if (::fchmod(fd, mode) != 0) return OsError("chmod", path, errno);
  return Status::Ok();
}

// FUSE mounts and NFS refuse renameat2's flags with one of these.
bool FlagsUnsupported(int err) { return err == EINVAL || err == ENOSYS || err == EOPNOTSUPP; }

}  // namespace

StagedFile::~StagedFile() {
  if (placed_ || tempName_.empty() || !root_ || !root_->valid()) return;
  file_.reset();
  ::unlinkat(root_->get(), tempName_.c_str(), 0);
}

Status StagedFile::Write(const char* data, size_t size) { return WriteAll(file_.get(), data, size, path_); }

// Kept directory descriptors: half of what the process may open, so the
// files being written and the rest of the program keep the other half and
// a package of many thousand directories cannot exhaust descriptors, while
// a package of many hundred folders in no order of folder finds them all
// open where the limit allows.
size_t ConfinedTree::FoldersKeptOpen() {
  constexpr rlim_t kFewest = 32, kMost = 8192;
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 512;
  const rlim_t half = limit.rlim_cur == RLIM_INFINITY ? kMost : limit.rlim_cur / 2;
  return static_cast<size_t>(std::clamp(half, kFewest, kMost));
}

Result<ConfinedTree> ConfinedTree::Open(const std::string& root, const std::string& shownAs) {
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return OsError("open", root, errno);
  return ConfinedTree(shownAs.empty() ? root : shownAs, UniqueFd(fd));
}

ConfinedTree::ConfinedTree(std::string root, UniqueFd fd)
    : root_(std::move(root)),
      rootFd_(std::make_shared<const UniqueFd>(std::move(fd))),
      dirs_(FoldersKeptOpen()),
      naming_(std::make_shared<Naming>()) {
  naming_->prefix = ".pellora-unpack-" + std::to_string(::getpid()) + "-";
  naming_->umask = ProcessUmask();
}

std::string ConfinedTree::TempName() const {
  return naming_->prefix + std::to_string(naming_->counter.fetch_add(1, std::memory_order_relaxed));
}

std::string ConfinedTree::FullPath(const std::string& rel) const {
  if (rel.empty()) return root_;
  return root_ == "/" ? "/" + rel : root_ + "/" + rel;
}

Result<ConfinedTree::SharedFd> ConfinedTree::Dir(const std::string& rel, bool create, const char* verb) {
  if (rel.empty()) return rootFd_;
  if (SharedFd kept = dirs_.Find(rel)) return kept;

  // From the parent when it is open already (entries of one directory come
  // together), else from the root; one component at a time, in a loop, so a
  // name of any depth costs no stack and holds two descriptors at most.
  int at = rootFd_->get();
  size_t pos = 0;
  SharedFd parent;  // held while its children are opened
  if (auto [parentRel, leaf] = SplitParent(rel); !parentRel.empty()) {
    if (parent = dirs_.Find(parentRel); parent) {
      at = parent->get();
      pos = parentRel.size() + 1;
    }
  }
  std::vector<size_t> made;
  files::DirWalk walk = files::OpenDirBeneath(at, std::string_view(rel).substr(pos),
                                              create ? std::optional<mode_t>(0755) : std::nullopt, &made);
  for (size_t end : made) madeDirs_.push_back(rel.substr(0, pos + end));
  if (!walk.ok()) {
    const std::string failed = FullPath(rel.substr(0, pos + walk.failedAt));
    if (walk.link) return Error(std::string(verb) + " " + failed + ": is a symbolic link, not a directory");
    return OsError(verb, failed, walk.err);
  }
  auto kept = std::make_shared<const UniqueFd>(std::move(walk.dir));
  dirs_.Put(rel, kept);
  return kept;
}

Status ConfinedTree::MakeDirs(const std::string& rel) {
  auto fd = Dir(rel, /*create=*/true, "mkdir");
  if (!fd) return fd.error();
  return Status::Ok();
}

UniqueFd ConfinedTree::OpenUnnamed(mode_t mode) const {
  if (naming_->namedOnly.load(std::memory_order_relaxed)) return UniqueFd();
  // Read access too, for the copy when no link can be made.
  int fd = ::openat(rootFd_->get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode != 0 ? mode : 0666);
  // Refused by the kernel or the file system, not by permissions.
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) naming_->namedOnly = true;
  return UniqueFd(fd);
}

Result<StagedFile> ConfinedTree::Stage(const std::string& rel, mode_t mode) const {
  const std::string path = FullPath(rel);
  const int rootFd = rootFd_->get();
  if (UniqueFd unnamed = OpenUnnamed(mode); unnamed.valid()) {
    if (Status given = GiveMode(unnamed.get(), mode, naming_->umask, path); !given) return given.error();
    return StagedFile(rootFd_, std::move(unnamed), "", path, mode);
  }
  if (!naming_->namedOnly.load(std::memory_order_relaxed)) return OsError("open", path, errno);
  std::string temp;
  auto fd = CreateTemp(rootFd, O_RDWR, path, temp, mode);
  if (!fd) return fd.error();
  return StagedFile(rootFd_, std::move(*fd), std::move(temp), path, mode);
}

Result<StagedFile> ConfinedTree::Adopt(const std::string& tempRel, const std::string& rel, mode_t mode) const {
  int fd = ::openat(rootFd_->get(), tempRel.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return OsError("open", FullPath(rel), errno);
  return StagedFile(rootFd_, UniqueFd(fd), tempRel, FullPath(rel), mode);
}

Result<UniqueFd> ConfinedTree::CreateTemp(int dirFd, int access, const std::string& path, std::string& temp,
                                          mode_t mode) const {
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp = TempName();
    int fd = ::openat(dirFd, temp.c_str(), access | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode != 0 ? mode : 0666);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return OsError("open", path, errno);
    UniqueFd made(fd);
    if (Status given = GiveMode(fd, mode, naming_->umask, path); !given) {
      made.reset();
      ::unlinkat(dirFd, temp.c_str(), 0);
      return given.error();
    }
    return made;
  }
  return OsError("open", path, EEXIST);
}

Status ConfinedTree::Place(StagedFile& file, const std::string& rel) {
  const std::string& path = file.path_;
  auto [parentRel, leaf] = SplitParent(rel);
  auto dir = Dir(parentRel, /*create=*/false, "open");
  if (!dir) return dir.error();
  const int dirFd = (*dir)->get();

  // What is there now: a directory cannot be replaced by a file, and an
  // existing file's permission bits carry over as a truncation would keep them.
  bool exists = false;
  mode_t keepMode = 0;
  auto look = [&]() -> Status {
    struct stat st {};
    if (::fstatat(dirFd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return Status::Ok();
    if (S_ISDIR(st.st_mode)) return OsError("open", path, EISDIR);
    exists = true;
    if (file.mode_ != 0) return Status::Ok();  // its own bits, whatever was there
    if (S_ISREG(st.st_mode)) keepMode = st.st_mode & 0777;
    if (keepMode != 0) (void)::fchmod(file.file_.get(), keepMode);
    return Status::Ok();
  };

  if (!file.tempName_.empty()) {
    if (Status st = look(); !st) return st;
    // A failed close can be the first news of data that never reached the disk.
    if (::close(file.file_.release()) != 0) return OsError("close", path, errno);
    const int moved = exists ? SwapIn(file.root_->get(), "", file.tempName_, dirFd, rel)
                             : ::renameat(file.root_->get(), file.tempName_.c_str(), dirFd, leaf.c_str());
    if (moved == 0) {
      if (!exists) placed_.push_back({rel, "", ""});
      file.placed_ = true;  // the temporary name now holds the old file, if any
      return Status::Ok();
    }
    if (errno != EXDEV) return OsError("rename", path, errno);
    // `rel` lies on another file system than the root.
    int fd = ::openat(file.root_->get(), file.tempName_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return OsError("open", path, errno);
    file.file_.reset(fd);
    return PlaceByCopy(file, dirFd, rel, keepMode, exists);
  }

  // An unnamed file is linked in where nothing is in the way (most files of
  // a package: no look first); over an existing file it is linked beside it
  // and renamed.
  std::string temp;
  int linked = LinkUnnamed(file.file_.get(), dirFd, leaf.c_str());
  if (linked != 0) {
    const int err = errno;
    if (Status st = look(); !st) return st;
    if (err == EEXIST && exists) {
      temp = TempName();
      linked = LinkUnnamed(file.file_.get(), dirFd, temp.c_str());
      if (linked == 0 && SwapIn(dirFd, parentRel, temp, dirFd, rel) != 0) {
        const int renameErr = errno;
        ::unlinkat(dirFd, temp.c_str(), 0);
        return OsError("rename", path, renameErr);
      }
    }
  }
  if (linked != 0) {
    // No /proc, another file system below the root, or links refused:
    // unnamed files stop here, and this one's data is copied.
    naming_->namedOnly = true;
    return PlaceByCopy(file, dirFd, rel, keepMode, exists);
  }
  if (temp.empty()) placed_.push_back({rel, "", ""});
  file.placed_ = true;
  if (::close(file.file_.release()) != 0) {
    int err = errno;
    if (temp.empty()) ::unlinkat(dirFd, leaf.c_str(), 0);  // nothing was there before
    return OsError("close", path, err);
  }
  return Status::Ok();
}

int ConfinedTree::LinkUnnamed(int fd, int dirFd, const char* name) {
  // Straight from the descriptor where the kernel allows it (newer kernels,
  // or the capability), else through its /proc entry, which needs neither.
  if (naming_->emptyPathLinks.load(std::memory_order_relaxed)) {
    if (::linkat(fd, "", dirFd, name, AT_EMPTY_PATH) == 0) return 0;
    if (errno != EPERM && errno != ENOENT && errno != EINVAL) return -1;
    naming_->emptyPathLinks = false;
  }
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  return ::linkat(AT_FDCWD, self.c_str(), dirFd, name, AT_SYMLINK_FOLLOW);
}

Status ConfinedTree::PlaceByCopy(StagedFile& file, int dirFd, const std::string& rel, mode_t keepMode,
                                 bool exists) {
  const std::string& path = file.path_;
  const auto [parentRel, leaf] = SplitParent(rel);
  std::string temp;
  auto created = CreateTemp(dirFd, O_WRONLY, path, temp, file.mode_);
  if (!created) return created.error();
  UniqueFd out = std::move(*created);
  auto drop = [&](const char* verb, int err) {
    out.reset();
    ::unlinkat(dirFd, temp.c_str(), 0);
    return OsError(verb, path, err);
  };
  if (file.mode_ == 0 && keepMode != 0) (void)::fchmod(out.get(), keepMode);
  char buf[65536];
  for (off_t at = 0;;) {
    ssize_t n = ::pread(file.file_.get(), buf, sizeof buf, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return drop("write", errno);
    if (n == 0) break;
    at += n;
    if (Status written = WriteAll(out.get(), buf, static_cast<size_t>(n), path); !written) {
      out.reset();
      ::unlinkat(dirFd, temp.c_str(), 0);
      return written;
    }
  }
  if (::close(out.release()) != 0) return drop("close", errno);
  if (exists ? SwapIn(dirFd, parentRel, temp, dirFd, rel) != 0
             : ::renameat(dirFd, temp.c_str(), dirFd, leaf.c_str()) != 0)
    return drop("rename", errno);
  if (!exists) placed_.push_back({rel, "", ""});
  file.file_.reset();
  if (!file.tempName_.empty()) ::unlinkat(file.root_->get(), file.tempName_.c_str(), 0);
  file.placed_ = true;
  return Status::Ok();
}

int ConfinedTree::SwapIn(int fromDir, const std::string& fromRel, const std::string& from, int dirFd,
                         const std::string& rel) {
  const std::string leaf = SplitParent(rel).second;
  if (::renameat2(fromDir, from.c_str(), dirFd, leaf.c_str(), RENAME_EXCHANGE) == 0) {
    placed_.push_back({rel, fromRel, from});
    return 0;
  }
  if (!FlagsUnsupported(errno)) return -1;
  // The old entry gets a second name first, so the one it has is never missing.
  std::string kept = TempName();
  if (::linkat(dirFd, leaf.c_str(), dirFd, kept.c_str(), 0) != 0) return -1;
  if (::renameat(fromDir, from.c_str(), dirFd, leaf.c_str()) != 0) {
    const int err = errno;
    ::unlinkat(dirFd, kept.c_str(), 0);
    errno = err;
    return -1;
  }
  placed_.push_back({rel, SplitParent(rel).first, std::move(kept)});
  return 0;
}

Status ConfinedTree::MoveDirIn(const std::string& tempRel, const std::string& rel, bool& moved) {
  moved = false;
  auto [parentRel, leaf] = SplitParent(rel);
  auto dir = Dir(parentRel, /*create=*/false, "open");
  if (!dir) return dir.error();
  // Never over what is there: a directory there keeps what the package
  // does not bring, and anything else is refused as making it would be.
  struct stat st {};
  if (::fstatat((*dir)->get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return Status::Ok();
  if (::renameat2(rootFd_->get(), tempRel.c_str(), (*dir)->get(), leaf.c_str(), RENAME_NOREPLACE) != 0) {
    if (errno == EEXIST || FlagsUnsupported(errno)) return Status::Ok();
    return OsError("rename", FullPath(rel), errno);
  }
  movedIn_.emplace_back(rel, tempRel);
  moved = true;
  return Status::Ok();
}

Status ConfinedTree::Undo() {
  Status first = Status::Ok();
  auto note = [&](Status st) {
    if (!st && first) first = std::move(st);
  };
  // Back where they were written, whole; they hold nothing that was here.
  for (auto it = movedIn_.rbegin(); it != movedIn_.rend(); ++it) {
    auto [parentRel, leaf] = SplitParent(it->first);
    auto [backRel, backLeaf] = SplitParent(it->second);
    auto dir = Dir(parentRel, /*create=*/false, "restore");
    auto back = Dir(backRel, /*create=*/false, "restore");
    if (!dir || !back) {
      note(!dir ? dir.error() : back.error());
      continue;
    }
    if (::renameat((*dir)->get(), leaf.c_str(), (*back)->get(), backLeaf.c_str()) != 0)
      note(OsError("restore", FullPath(it->first), errno));
  }
  movedIn_.clear();
  for (auto it = placed_.rbegin(); it != placed_.rend(); ++it) {
    auto [parentRel, leaf] = SplitParent(it->rel);
    auto dir = Dir(parentRel, /*create=*/false, "restore");
    if (!dir) {
      note(dir.error());
      continue;
    }
    if (it->keptName.empty()) {
      if (::unlinkat((*dir)->get(), leaf.c_str(), 0) != 0 && errno != ENOENT)
        note(OsError("remove", FullPath(it->rel), errno));
      continue;
    }
    auto keptDir = Dir(it->keptDir, /*create=*/false, "restore");
    if (!keptDir) {
      note(keptDir.error());
      continue;
    }
    if (::renameat((*keptDir)->get(), it->keptName.c_str(), (*dir)->get(), leaf.c_str()) != 0)
      note(OsError("restore", FullPath(it->rel), errno));
  }
  placed_.clear();
  // Deepest first; one that holds something not of this package stays.
  for (auto it = madeDirs_.rbegin(); it != madeDirs_.rend(); ++it) {
    auto [parentRel, leaf] = SplitParent(*it);
    auto dir = Dir(parentRel, /*create=*/false, "remove");
    if (dir) (void)::unlinkat((*dir)->get(), leaf.c_str(), AT_REMOVEDIR);
  }
  madeDirs_.clear();
  dirs_.Clear();  // the removed ones must not be found again
  return first;
}

void ConfinedTree::Keep() {
  for (const Placed& p : placed_) {
    if (p.keptName.empty()) continue;
    if (auto dir = Dir(p.keptDir, /*create=*/false, "remove")) (void)::unlinkat((*dir)->get(), p.keptName.c_str(), 0);
  }
  placed_.clear();
  madeDirs_.clear();
  movedIn_.clear();
}

Status ConfinedTree::RemoveFile(const std::string& rel) {
  auto [parentRel, leaf] = SplitParent(rel);
  auto dir = Dir(parentRel, /*create=*/false, "remove");
  if (!dir) return dir.error();
  struct stat st {};
  if (::fstatat((*dir)->get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return Status::Ok();
    return OsError("remove", FullPath(rel), errno);
  }
  if (!S_ISREG(st.st_mode)) return Status::Ok();
  if (::unlinkat((*dir)->get(), leaf.c_str(), 0) != 0 && errno != ENOENT) return OsError("remove", FullPath(rel), errno);
  return Status::Ok();
}

}  // namespace pellora::agent
