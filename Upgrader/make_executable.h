#pragma once
// Execute permission for the files directly inside a directory.
#include <string>

#include "internal/result/result.h"

namespace pellora::upgrader {

// Adds 0111 (whatever the umask) to every entry of `path` that is neither a
// directory nor a symbolic link, in name order; subdirectories are neither
// changed nor entered. The first failure ends it: "error reading directory
// %s: %v", "error getting info for %s: %v" or "error setting executable
// permission for %s: %v".
Status MakeFilesExecutable(const std::string& path);

}  // namespace pellora::upgrader
