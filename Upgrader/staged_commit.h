#pragma once
// Putting an unpacked package in place. The package is unpacked into a
// staging tree under temp; the directory being replaced is then swapped with
// its staged version in one rename, so at every instant - a failure, a kill,
// a power cut - it is either the complete old or the complete new one, and a
// running program in it is never written over. File systems that refuse
// renameat2's flags (FUSE mounts, NFS) get the same outcome from plain
// renames and links.
#include <string>
#include <vector>

#include "internal/result/result.h"

namespace pellora::upgrader {

// The work places of one replacement of `folder`, all under temp so that
// renames stay on the application directory's file system.
struct StagingPaths {
  std::string staging;   // temp/<folder>.staging: the package unpacked, mirroring the application directory
  std::string undo;      // temp/<folder>.undo: files outside `folder` the package replaced
  std::string previous;  // temp/<folder>.previous: the old `folder` during a two-rename swap
};
StagingPaths StagingFor(const std::string& applicationPath, const std::string& folder);

// Gives back a `folder` that a two-rename swap cut short by a kill left
// missing, then removes what interrupted replacements left under temp.
void RecoverInterruptedReplacement(const std::string& applicationPath, const std::string& folder);

// How `target` was replaced by `staged`, so that it can be put back.
enum class SwapKind { None, Placed, Exchanged, TwoRenames };

// Replaces the directory `target` with `staged`: an atomic exchange (the old
// directory ends up at `staged`), or, on file systems without it and when
// `allowExchange` is false, `target` is renamed to `previous` and `staged` to
// `target`. A missing `target` is simply created by the rename.
Result<SwapKind> SwapDirectory(const std::string& staged, const std::string& target,
                               const std::string& previous, bool allowExchange = true);
// Reverses a successful SwapDirectory.
Status UnswapDirectory(SwapKind kind, const std::string& staged, const std::string& target,
                       const std::string& previous);

// Moves the staged entries outside `folder` into the application directory,
// entry by entry (directories merged, files replaced), the properties file
// last, remembering what each step replaced. Names reserved for the update
// itself ("temp", the lock file) are left out.
class StagedMerge {
 public:
  StagedMerge(std::string applicationPath, std::string folder, StagingPaths paths);
  Status Apply();
  // Undoes the steps of Apply in reverse order; the first failure is returned
  // after all steps were tried.
  Status Undo();

 private:
  struct Step {
    std::string target;
    std::string saved;  // empty: the target is new and is removed on undo
  };
  Status MergeDir(const std::string& stagedDir, const std::string& targetDir, bool top);
  Status MergeEntry(const std::string& staged, const std::string& target);

  std::string applicationPath_;
  std::string folder_;
  StagingPaths paths_;
  std::vector<Step> steps_;
};

}  // namespace pellora::upgrader
