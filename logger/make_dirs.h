#pragma once
// Creates a directory and any missing parents with the given permission bits
// (less the umask), as "mkdir -p" does.
#include <sys/types.h>

#include <string>

#include "internal/result/result.h"

namespace logger {

// Succeeds when `path` already is a directory. The error reads
// "mkdir <path>: <reason>" for the first directory that could not be made.
pellora::Status MakeDirs(const std::string& path, mode_t mode);

}  // namespace logger
