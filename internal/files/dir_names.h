#pragma once
// The names in a directory ("." and ".." left out).
#include <string>
#include <vector>

#include "internal/result/result.h"

namespace pellora::files {

// In the order the directory gives them, or sorted by byte value. The
// directory itself is opened as the system resolves `path` (a link to a
// directory lists the directory). Errors: "open <path>: ...",
// "readdirent <path>: ...".
Result<std::vector<std::string>> ListNames(const std::string& path, bool sorted);

// The same for the directory open as `dirFd`, which stays the caller's. The
// names are read through a duplicate, which shares the descriptor's position:
// give one that has not been read from. `shown` is the path errors name.
Result<std::vector<std::string>> ListNamesAt(int dirFd, const std::string& shown, bool sorted);

}  // namespace pellora::files
