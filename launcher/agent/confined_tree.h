#pragma once
// Writing below one directory without ever leaving it. Every component of a
// path is opened relative to the directory's own descriptor and never
// through a symbolic link, so a link already present (say Drevik/bin
// pointing elsewhere) cannot redirect a write. Opened directories are kept
// for the entries that follow.
#include <sys/types.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "internal/result/result.h"
#include "internal/fd/unique_fd.h"
#include "launcher/agent/dir_cache.h"

namespace pellora::agent {

// A file being written before it has a name in the tree: an unnamed file
// in the tree's root where the file system allows one (it vanishes if the
// program dies), else a temporary name there. ConfinedTree::Place gives it
// its name at once, so readers and a running program see either the old
// file or the whole new one, and its directory need not exist while it is
// written. Dropped unplaced, it is gone.
class StagedFile {
 public:
  StagedFile(std::shared_ptr<const UniqueFd> root, UniqueFd file, std::string tempName, std::string path,
             mode_t mode)
      : root_(std::move(root)),
        file_(std::move(file)),
        tempName_(std::move(tempName)),
        path_(std::move(path)),
        mode_(mode) {}
  StagedFile(StagedFile&&) noexcept = default;
  StagedFile& operator=(StagedFile&&) = delete;
  ~StagedFile();

  Status Write(const char* data, size_t size);
  const std::string& path() const { return path_; }

 private:
  friend class ConfinedTree;
  std::shared_ptr<const UniqueFd> root_;
  UniqueFd file_;
  std::string tempName_;  // empty for an unnamed file
  std::string path_;      // the target, for messages
  mode_t mode_ = 0;       // its final permission bits; 0: those of the file it replaces
  bool placed_ = false;
};

class ConfinedTree {
 public:
  // `root` itself may be reached through links; nothing below it is.
  // Messages name paths under `shownAs` when one is given: a tree that is
  // written before it is put in place elsewhere names where it is going.
  static Result<ConfinedTree> Open(const std::string& root, const std::string& shownAs = "");

  // The most folder descriptors a tree keeps open, from the process's limit.
  static size_t FoldersKeptOpen();

  // Creates the directory at `rel` (a cleaned path relative to the root)
  // and any missing parents, permission bits 0755.
  Status MakeDirs(const std::string& rel);

  // Starts the regular file that is to land at `rel`. Safe to call on
  // another thread than the other members: it touches only the root. With
  // `mode`, the file has those permission bits from the start, whatever the
  // umask and whatever file it replaces.
  Result<StagedFile> Stage(const std::string& rel, mode_t mode = 0) const;

  // A file already written below the root at `tempRel`, in a folder of the
  // caller's own on the root's file system, that is to land at `rel` as a
  // staged one does; dropped unplaced, it is removed. `mode` is as Stage's:
  // the bits it was made with, kept over whatever file it replaces.
  Result<StagedFile> Adopt(const std::string& tempRel, const std::string& rel, mode_t mode = 0) const;

  // Puts `file` in place at `rel`, over a regular file there (whose
  // permission bits it takes unless it was staged with its own), never over
  // a directory; the directory of `rel` must exist.
  Status Place(StagedFile& file, const std::string& rel);

  // Moves the directory written below the root at `tempRel` (in a folder of
  // the caller's own) to `rel` whole, in one rename, when nothing is at `rel`
  // yet; the directory of `rel` must exist. `moved` says whether it went:
  // where `rel` exists, or the file system cannot rename without replacing,
  // nothing is moved and the caller places the entries one by one. Undo
  // moves it back to `tempRel`.
  Status MoveDirIn(const std::string& tempRel, const std::string& rel, bool& moved);

  // Removes the regular file at `rel`, if there is one; anything else there
  // is left alone.
  Status RemoveFile(const std::string& rel);

  // What the placements and directories so far did, undone in reverse: each
  // replaced file gets its old inode back, each new file and each directory
  // made (when empty again) goes. The first failure, after all were tried.
  Status Undo();
  // Keeps what was placed: the replaced files' old inodes are dropped.
  void Keep();

  // The directories made so far (not those that were there, nor those moved
  // in whole), parents first; until Undo or Keep.
  const std::vector<std::string>& madeDirs() const { return madeDirs_; }

 private:
  // One placement: the file at `rel`, and where the file it replaced is
  // kept meanwhile: the name `keptName` in the directory `keptDir` (relative
  // to the root); no name when nothing was there.
  struct Placed {
    std::string rel;
    std::string keptDir;
    std::string keptName;
  };

  using SharedFd = std::shared_ptr<const UniqueFd>;
  ConfinedTree(std::string root, UniqueFd fd);
  // The descriptor of the directory at `rel`, opened (and made when
  // `create`) one component at a time. Errors carry errno's text.
  Result<SharedFd> Dir(const std::string& rel, bool create, const char* verb);
  std::string FullPath(const std::string& rel) const;
  // Moves the file `from` of the directory `fromRel` to `rel`, where an entry
  // already is, and notes where that one is kept. Exchanged in one step where
  // the file system can, so the name never lacks a whole file; errno on
  // failure.
  int SwapIn(int fromDir, const std::string& fromRel, const std::string& from, int dirFd, const std::string& rel);

  std::string root_;
  SharedFd rootFd_;
  // Kept open for the entries that follow.
  DirCache dirs_;
  std::string TempName() const;
  // An unnamed file in the root; none when the file system refuses them
  // (remembered) or making one fails (errno says why).
  UniqueFd OpenUnnamed(mode_t mode) const;
  // A new file under a fresh temporary name in `dirFd`, named in `temp`,
  // with permission bits `mode` (0: as the umask leaves 0666); errors name
  // `path`, the file it stands in for.
  Result<UniqueFd> CreateTemp(int dirFd, int access, const std::string& path, std::string& temp,
                              mode_t mode = 0) const;
  // linkat of an unnamed file; errno on failure.
  int LinkUnnamed(int fd, int dirFd, const char* name);
  Status PlaceByCopy(StagedFile& file, int dirFd, const std::string& rel, mode_t keepMode, bool exists);

  // Shared by Stage on the reading thread and Place on the writing one.
  struct Naming {
    std::string prefix;  // names of files being written start so
    mode_t umask = 0777;  // the process's, as the tree was opened
    std::atomic<unsigned> counter = 0;
    // The file system or a missing /proc turned unnamed files down once:
    // temporary names from then on.
    std::atomic<bool> namedOnly = false;
    std::atomic<bool> emptyPathLinks = true;  // not yet refused
  };
  std::shared_ptr<Naming> naming_;

  // Changed only where files are placed and directories made (the writing
  // thread), read by Undo and Keep once it is done.
  std::vector<Placed> placed_;
  std::vector<std::string> madeDirs_;
  // Directories moved in whole: where each is (first) and came from.
  std::vector<std::pair<std::string, std::string>> movedIn_;
};

}  // namespace pellora::agent
