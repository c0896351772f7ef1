#pragma once
// Creating directories and files beneath a root directory without ever
// following a symbolic link: what a package names can only land inside the
// root, whatever links already sit there.
#include <sys/types.h>

#include <string>
#include <string_view>
#include <unordered_map>

#include "internal/fd/unique_fd.h"
#include "internal/result/result.h"

namespace pellora::upgrader {

// Opens the directory `relative` (a clean path without "." or ".." parts;
// empty means the root itself) beneath `rootFd`. With `create`, missing
// directories are made with mode 0777 before the umask. A symbolic link or a
// file where a directory belongs is an error. `shown` is the path that error
// texts name.
Result<UniqueFd> OpenDirBeneath(int rootFd, std::string_view relative, bool create,
                                const std::string& shown);

// A new regular file `name` in `dirFd` with `mode` before the umask. A file or
// link already there is removed first, so nothing is written into an old
// inode (a running program, a link's target). Error: "open <shown>: ...".
Result<UniqueFd> CreateFileIn(int dirFd, const std::string& name, mode_t mode,
                              const std::string& shown);

// The directories beneath one root that an unpacking writes into, each made
// and opened once: a package's entries hop between folders, and walking down
// from the root for each of them would cost a lookup per level. Only
// directories are ever made beneath the root while it is in use, so an open
// directory stays the one its path names.
class DirsBeneath {
 public:
  explicit DirsBeneath(int rootFd) : rootFd_(rootFd) {}
  // As OpenDirBeneath with `create`. The descriptor stays owned here and is
  // valid until the next call.
  Result<int> Open(const std::string& relative, const std::string& shown);

 private:
  static constexpr size_t kMaxOpen = 256;
  int rootFd_;
  std::unordered_map<std::string, UniqueFd> open_;
  UniqueFd beyond_;  // the last one opened once open_ was full
};

}  // namespace pellora::upgrader
