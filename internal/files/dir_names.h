#pragma once
// The names in a directory ("." and ".." left out).
#include <dirent.h>

#include <functional>
#include <string>
#include <vector>

#include "internal/fd/unique_dir.h"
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

// A directory stream over `fd`, which it owns from here on (closed on a
// failure too). A negative `fd` is the failure of the call that gave it,
// read from errno. Error: "open <shown>: ...".
Result<UniqueDir> DirStream(int fd, const std::string& shown);

// Hands each entry of the open stream `dir` ("." and ".." left out) to
// `visit`, in the order the directory gives them, up to the first failure
// `visit` returns. A failing read ends it with "readdirent <shown>: ...".
Status ReadEntries(DIR* dir, const std::string& shown, const std::function<Status(const dirent&)>& visit);

}  // namespace pellora::files
