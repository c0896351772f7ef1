#pragma once
// Creating directories and files beneath a root directory without ever
// following a symbolic link: what a package names can only land inside the
// root, whatever links already sit there.
#include <sys/types.h>

#include <string>
#include <string_view>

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

}  // namespace pellora::upgrader
