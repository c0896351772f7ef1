#pragma once
// Removing a whole directory tree when its files may each take a while to
// go: on a file system that discards freed blocks at once, every unlink of a
// file that reached the disk waits for the device. The files are unlinked on
// a few threads, so the waits overlap; directories go after their contents.
#include <string>

#include "internal/result/result.h"

namespace pellora::upgrader {

// Removes `path` and everything under it without following links; a missing
// path is no error. The failure reported is the first in walk order.
Status RemoveTree(const std::string& path);

}  // namespace pellora::upgrader
