#include "Upgrader/staged_commit.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "Upgrader/file_ops.h"
#include "Upgrader/update_lock.h"
#include "internal/files/dir_names.h"
#include "internal/files/make_dirs.h"
#include "internal/files/path_state.h"
#include "internal/files/tree_removal.h"
#include "internal/lexicalpath/lexical_path.h"
#include "internal/result/os_error.h"
#include "internal/logger/logger.h"

namespace pellora::upgrader {
namespace {

constexpr const char* kPropertiesFileName = "version";

Error RenameError(const std::string& from, const std::string& to, int err) {
  return Error("rename " + from + " " + to + ": " + std::strerror(err));
}

Status Rename(const std::string& from, const std::string& to, unsigned flags = 0) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags) == 0) return {};
  return RenameError(from, to, errno);
}

// FUSE mounts and NFS refuse renameat2's flags with one of these.
bool FlagsUnsupported(int err) { return err == EINVAL || err == ENOSYS || err == EOPNOTSUPP; }
bool LinksUnsupported(int err) {
  return err == EPERM || err == EOPNOTSUPP || err == ENOSYS || err == EMLINK;
}

// Moves `from` to `to`, which must not exist. Where the file system refuses
// RENAME_NOREPLACE:
// - a file or link gets a second name at `to` (link fails on an existing
//   name, so nothing is ever replaced), then loses the staged one. A kill
//   between the two leaves the entry under both names: `to` is complete, and
//   the next run removes the staging tree with the other name;
// - a directory, or a file where hard links are refused too, is renamed
//   after checking that `to` is absent. The rename itself is atomic, so a
//   kill leaves the entry either staged or in place, never half; only a
//   process creating `to` between check and rename could be overwritten, and
//   the update lock keeps other Upgraders out (a directory rename replaces
//   at most an empty directory).
Status MoveNoReplace(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (!FlagsUnsupported(errno)) return RenameError(from, to, errno);
  struct stat st {};
  if (lstat(from.c_str(), &st) != 0) return RenameError(from, to, errno);
  if (!S_ISDIR(st.st_mode)) {
    if (linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 0) == 0) {
      if (unlink(from.c_str()) == 0) return {};
      const int e = errno;
      (void)unlink(to.c_str());
      return RenameError(from, to, e);
    }
    if (!LinksUnsupported(errno)) return RenameError(from, to, errno);
  }
  if (lstat(to.c_str(), &st) == 0) return RenameError(from, to, EEXIST);
  if (errno != ENOENT) return RenameError(from, to, errno);
  return Rename(from, to);
}

}  // namespace

StagingPaths StagingFor(const std::string& applicationPath, const std::string& folder) {
  const std::string temp = applicationPath + "/temp/" + folder;
  return {temp + ".staging", temp + ".undo", temp + ".previous"};
}

void RecoverInterruptedReplacement(const std::string& applicationPath, const std::string& folder) {
  const StagingPaths paths = StagingFor(applicationPath, folder);
  const std::string target = applicationPath + "/" + folder;
  if (!files::Exists(target) && files::Exists(paths.previous)) {
    if (Status s = Rename(paths.previous, target); s.ok()) {
      logger::Warn("Restored " + target + " that an interrupted update left missing");
    } else {
      logger::Error("Error restoring " + target + ": " + s.error().text());
      return;
    }
  }
  (void)files::RemoveTree(paths.staging);
  (void)files::RemoveTree(paths.undo);
  if (files::Exists(target)) (void)files::RemoveTree(paths.previous);
}

Result<SwapKind> SwapDirectory(const std::string& staged, const std::string& target,
                               const std::string& previous, bool allowExchange) {
  if (!files::Exists(target)) {
    if (Status s = MoveNoReplace(staged, target); !s.ok()) return s.error();
    return SwapKind::Placed;
  }
  if (allowExchange) {
    if (renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0)
      return SwapKind::Exchanged;
    if (!FlagsUnsupported(errno))
      return Error("rename " + staged + " " + target + ": " + std::strerror(errno));
  }
  // Without an atomic exchange `target` is briefly missing; `previous` is the
  // note the next run reads to put it back after a kill in between.
  (void)files::RemoveTree(previous);
  if (Status s = Rename(target, previous); !s.ok()) return s.error();
  if (Status s = Rename(staged, target); !s.ok()) {
    if (Status back = Rename(previous, target); !back.ok())
      logger::Error("Error while reverting update: " + back.error().text());
    return s.error();
  }
  return SwapKind::TwoRenames;
}

Status UnswapDirectory(SwapKind kind, const std::string& staged, const std::string& target,
                       const std::string& previous) {
  switch (kind) {
    case SwapKind::None:
      return {};
    case SwapKind::Placed:
      return MoveNoReplace(target, staged);
    case SwapKind::Exchanged:
      return Rename(staged, target, RENAME_EXCHANGE);
    case SwapKind::TwoRenames:
      (void)files::RemoveTree(staged);
      if (Status s = Rename(target, staged); !s.ok()) return s;
      return Rename(previous, target);
  }
  return {};
}

StagedMerge::StagedMerge(std::string applicationPath, std::string folder, StagingPaths paths)
    : applicationPath_(std::move(applicationPath)),
      folder_(std::move(folder)),
      paths_(std::move(paths)) {}

Status StagedMerge::Apply() { return MergeDir(paths_.staging, applicationPath_, true); }

Status StagedMerge::MergeDir(const std::string& stagedDir, const std::string& targetDir, bool top) {
  Result<std::vector<std::string>> names = files::ListNames(stagedDir, true);
  if (!names) return names.error();
  if (top) {
    // The properties file goes last: while it still names the old version,
    // a run killed part way through is offered the same package again and
    // completes the tree.
    auto properties = std::find(names->begin(), names->end(), kPropertiesFileName);
    if (properties != names->end()) std::rotate(properties, properties + 1, names->end());
  }
  for (const std::string& name : *names) {
    if (top && name == folder_) continue;
    if (top && (name == "temp" || name == kLockFileName)) {
      logger::Warn("Skipping package entry " + name + ": the name is reserved for the update");
      continue;
    }
    if (Status s = MergeEntry(stagedDir + "/" + name, targetDir + "/" + name); !s.ok()) return s;
  }
  return {};
}

Status StagedMerge::MergeEntry(const std::string& staged, const std::string& target) {
  struct stat from {}, to {};
  if (lstat(staged.c_str(), &from) != 0) return OsError("lstat", staged, errno);
  if (lstat(target.c_str(), &to) != 0) {
    if (errno != ENOENT) return OsError("lstat", target, errno);
    if (Status s = MoveNoReplace(staged, target); !s.ok()) return s;
    steps_.push_back({target, ""});
    return {};
  }
  if (S_ISDIR(from.st_mode)) {
    if (S_ISLNK(to.st_mode)) return Error("open " + target + ": is a symbolic link");
    if (!S_ISDIR(to.st_mode)) return OsError("mkdir", target, ENOTDIR);
    return MergeDir(staged, target, false);
  }
  if (S_ISDIR(to.st_mode)) return OsError("open", target, EISDIR);

  // Keep the old file under undo (a second name, so the target is never
  // missing), then rename the new one over it.
  if (Status s = files::MakeDirs(lexicalpath::CleanPath(paths_.undo), 0700); !s.ok()) return s;
  const std::string saved = paths_.undo + "/" + std::to_string(steps_.size());
  if (linkat(AT_FDCWD, target.c_str(), AT_FDCWD, saved.c_str(), 0) != 0) {
    const int e = errno;
    return OsError("link", target, e);
  }
  if (Status s = Rename(staged, target); !s.ok()) {
    (void)unlink(saved.c_str());
    return s;
  }
  steps_.push_back({target, saved});
  return {};
}

Status StagedMerge::Undo() {
  Status first;
  for (auto it = steps_.rbegin(); it != steps_.rend(); ++it) {
    Status s = it->saved.empty() ? files::RemoveTree(it->target) : Rename(it->saved, it->target);
    if (!s.ok() && first.ok()) first = s;
  }
  steps_.clear();
  return first;
}

}  // namespace pellora::upgrader
