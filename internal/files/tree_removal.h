#pragma once
// Removing a whole directory tree, or everything inside one, without ever
// following a symbolic link: every name is unlinked relative to an open
// descriptor of its directory, each directory is opened with O_NOFOLLOW, so
// a link inside the tree is removed as a link and a link planted on the way
// cannot send a removal elsewhere. Only the path given is resolved as the
// system does, up to its last component.
//
// Its files may each take a while to go: on a file system that discards
// freed blocks at once, every unlink of a file that reached the disk waits
// for the device. The files of a tree are unlinked on a few threads, so the
// waits overlap; directories go after their contents.
#include <string>

#include "internal/result/result.h"

namespace pellora::files {

// Removes `path` and everything under it; a missing path is no error, and a
// link or file at `path` is removed itself. "/" and "." are refused. The
// failure reported is the first in walk order.
Status RemoveTree(const std::string& path);

// Removes everything inside `dir`, keeping `dir`; the first failure is
// returned and the names after it stay.
Status RemoveContents(const std::string& dir);

}  // namespace pellora::files
