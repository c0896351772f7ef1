#pragma once
// Opening a directory beneath another one without ever following a symbolic
// link: each component is opened relative to the one before, with
// O_NOFOLLOW, so a link already standing on the way (planted, or left by an
// old install) cannot lead a write outside. What is missing can be made on
// the way. This is the walk both programs unpack packages through.
#include <sys/types.h>

#include <optional>
#include <string_view>
#include <vector>

#include "internal/fd/unique_fd.h"

namespace pellora::files {

// How a walk ended. On failure `failedAt` says how much of the relative path
// names the directory that could not be opened or made, and `link` whether a
// symbolic link stands there; callers word the error with their own path.
struct DirWalk {
  UniqueFd dir;  // valid when the walk succeeded
  int err = 0;   // errno of the failure
  size_t failedAt = 0;
  bool link = false;
  bool ok() const { return dir.valid(); }
};

// Opens `relative` (components split at "/", empty ones skipped; "." and ".."
// must have been cleaned away) beneath the open directory `fromFd`, which
// stays the caller's. An empty path gives a second descriptor of `fromFd`.
// A link or a file where a directory belongs ends the walk (ENOTDIR, or
// ELOOP for the link). With `createMode`, a missing directory is made with
// that mode less the umask (one made by someone else meanwhile is opened);
// the end of each one made is appended to `made` when given. Costs one
// openat per component, and a mkdirat and a second openat for each one made:
// at most two descriptors are open at a time, whatever the depth.
//
// The modes differ by program on purpose: the launcher makes the agent's
// folders 0755, so no umask of the customer's makes them writable by others,
// while the Upgrader's unpacking makes 0777 before the umask, as an unzip
// run by the customer would, and the customer's umask decides.
DirWalk OpenDirBeneath(int fromFd, std::string_view relative, std::optional<mode_t> createMode,
                       std::vector<size_t>* made = nullptr);

}  // namespace pellora::files
