#pragma once
// Creates a directory and any missing parents, as "mkdir -p" does. Paths are
// followed as the system resolves them (links included): this is for the
// programs' own folders, never for what a package names (see dir_beneath.h).
#include <sys/types.h>

#include <string>

#include "internal/result/result.h"

namespace pellora::files {

// Each directory made gets `mode` less the umask. Succeeds when `path`
// already is a directory. The error reads "mkdir <path>: <reason>" for the
// first directory that could not be made, or for the first part of `path`
// that is something else than a directory.
Status MakeDirs(const std::string& path, mode_t mode);

}  // namespace pellora::files
