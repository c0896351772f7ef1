#include "Upgrader/staged_commit.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Upgrader/dir_listing.h"
#include "Upgrader/file_ops.h"
#include "Upgrader/os_error.h"
#include "Upgrader/update_lock.h"
#include "logger/logger.h"

namespace pellora::upgrader {
namespace {

bool Exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

Status Rename(const std::string& from, const std::string& to, unsigned flags = 0) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags) == 0) return {};
  return Error("rename " + from + " " + to + ": " + std::strerror(errno));
}

bool ExchangeUnsupported(int err) { return err == EINVAL || err == ENOSYS || err == EOPNOTSUPP; }

}  // namespace

StagingPaths StagingFor(const std::string& applicationPath, const std::string& folder) {
  const std::string temp = applicationPath + "/temp/" + folder;
  return {temp + ".staging", temp + ".undo", temp + ".previous"};
}

void RecoverInterruptedReplacement(const std::string& applicationPath, const std::string& folder) {
  const StagingPaths paths = StagingFor(applicationPath, folder);
  const std::string target = applicationPath + "/" + folder;
  if (!Exists(target) && Exists(paths.previous)) {
    if (Status s = Rename(paths.previous, target); s.ok()) {
      logger::Warn("Restored " + target + " that an interrupted update left missing");
    } else {
      logger::Error("Error restoring " + target + ": " + s.error().text());
      return;
    }
  }
  (void)RemoveAll(paths.staging);
  (void)RemoveAll(paths.undo);
  if (Exists(target)) (void)RemoveAll(paths.previous);
}

Result<SwapKind> SwapDirectory(const std::string& staged, const std::string& target,
                               const std::string& previous, bool allowExchange) {
  if (!Exists(target)) {
    if (Status s = Rename(staged, target, RENAME_NOREPLACE); !s.ok()) return s.error();
    return SwapKind::Placed;
  }
  if (allowExchange) {
    if (renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0)
      return SwapKind::Exchanged;
    if (!ExchangeUnsupported(errno))
      return Error("rename " + staged + " " + target + ": " + std::strerror(errno));
  }
  // Without an atomic exchange `target` is briefly missing; `previous` is the
  // note the next run reads to put it back after a kill in between.
  (void)RemoveAll(previous);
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
      return Rename(target, staged, RENAME_NOREPLACE);
    case SwapKind::Exchanged:
      return Rename(staged, target, RENAME_EXCHANGE);
    case SwapKind::TwoRenames:
      (void)RemoveAll(staged);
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
  Result<std::vector<std::string>> names = ListNames(stagedDir, true);
  if (!names) return names.error();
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
    if (Status s = Rename(staged, target, RENAME_NOREPLACE); !s.ok()) return s;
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
  if (Status s = MakeDirs(paths_.undo, 0700); !s.ok()) return s;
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
    Status s = it->saved.empty() ? RemoveAll(it->target) : Rename(it->saved, it->target);
    if (!s.ok() && first.ok()) first = s;
  }
  steps_.clear();
  return first;
}

}  // namespace pellora::upgrader
