#pragma once
// Making the agent's files executable: a walk of one directory, parents
// before their contents, names in lexical byte order, links never followed.
#include <sys/stat.h>

#include <functional>
#include <ostream>
#include <string>

#include "internal/result/result.h"

namespace pellora::agent {

// One visited entry: its path as printed, and where it is on disk.
struct WalkEntry {
  std::string path;
  struct stat info {};
  int dirFd = -1;     // the directory holding it (AT_FDCWD for the root)
  std::string name;   // its name within dirFd
};

// Visits `root` and everything below it without following symbolic links.
// `visit` gets each entry with an ok status, or the error met there (a
// missing root, an unreadable directory) with the entry known so far; a
// non-ok return stops the walk and is returned.
using WalkVisitor = std::function<Status(const WalkEntry&, const Status&)>;
Status WalkNoFollow(const std::string& root, const WalkVisitor& visit);

// The per-entry action: directories and regular files get 0755, each change
// reported on `out`; anything else (a symbolic link) is left alone. An error
// from the walk is returned, which stops it.
Status setExecPermissions(const WalkEntry& entry, const Status& walkError, std::ostream& out);

// Walks `dir` with setExecPermissions.
void SetExecPermissionsUnder(const std::string& dir, std::ostream& out);

}  // namespace pellora::agent
