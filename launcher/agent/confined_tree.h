#pragma once
// Writing below one directory without ever leaving it. Every component of a
// path is opened relative to the directory's own descriptor and never
// through a symbolic link, so a link already present (say Drevik/bin
// pointing elsewhere) cannot redirect a write. Opened directories are kept
// for the entries that follow.
#include <memory>
#include <string>
#include <unordered_map>

#include "internal/result/result.h"
#include "internal/fd/unique_fd.h"

namespace pellora::agent {

// A file being written under a temporary name beside its target; Commit
// renames it over the target, so readers and a running program see either
// the old file or the whole new one. Dropped uncommitted, it is removed.
class ReplacementFile {
 public:
  // `dir` is shared with the tree's cache of open directories.
  ReplacementFile(std::shared_ptr<const UniqueFd> dir, UniqueFd file, std::string tempName, std::string leaf,
                  std::string path)
      : dir_(std::move(dir)), file_(std::move(file)), tempName_(std::move(tempName)),
        leaf_(std::move(leaf)), path_(std::move(path)) {}
  ReplacementFile(ReplacementFile&&) noexcept = default;
  ReplacementFile& operator=(ReplacementFile&&) = delete;
  ~ReplacementFile();

  Status Write(const char* data, size_t size);
  // Closes the file and puts it in place.
  Status Commit();
  const std::string& path() const { return path_; }

 private:
  std::shared_ptr<const UniqueFd> dir_;
  UniqueFd file_;
  std::string tempName_;
  std::string leaf_;
  std::string path_;  // for messages
  bool committed_ = false;
};

class ConfinedTree {
 public:
  // `root` itself may be reached through links; nothing below it is.
  static Result<ConfinedTree> Open(const std::string& root);

  // Creates the directory at `rel` (a cleaned path relative to the root)
  // and any missing parents, permission bits 0755.
  Status MakeDirs(const std::string& rel);

  // Starts a regular file at `rel`; its directory must exist already.
  Result<ReplacementFile> CreateFile(const std::string& rel);

  // Removes the regular file at `rel`, if there is one; anything else there
  // is left alone.
  Status RemoveFile(const std::string& rel);

 private:
  using SharedFd = std::shared_ptr<const UniqueFd>;
  ConfinedTree(std::string root, UniqueFd fd);
  // The descriptor of the directory at `rel`, opened (and made when
  // `create`) one component at a time. Errors carry errno's text.
  Result<SharedFd> Dir(const std::string& rel, bool create, const char* verb);
  std::string FullPath(const std::string& rel) const;
  void TrimCache();

  std::string root_;
  SharedFd rootFd_;
  // Kept open for the entries that follow; a file being written keeps its
  // directory's descriptor alive past a trim of the cache.
  std::unordered_map<std::string, SharedFd> dirs_;
  std::string tempPrefix_;  // names of files being written start so
  unsigned tempCounter_ = 0;
};

}  // namespace pellora::agent
