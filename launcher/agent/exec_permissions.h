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

// Visits `base`/`rel` and everything below it without following symbolic
// links, not even in the components of `rel` (only `base` itself may be
// reached through one). `visit` gets each entry with an ok status, or the
// error met there (a missing root, an unreadable directory) with the entry
// known so far; a non-ok return stops the walk and is returned.
using WalkVisitor = std::function<Status(const WalkEntry&, const Status&)>;
Status WalkNoFollow(const std::string& base, const std::string& rel, const WalkVisitor& visit);

// The per-entry action: directories and regular files get 0755, each change
// reported on `out`; anything else (a symbolic link) is left alone. An error
// from the walk is returned, which stops it.
Status setExecPermissions(const WalkEntry& entry, const Status& walkError, std::ostream& out);

// Walks `base`/`rel` with setExecPermissions.
void SetExecPermissionsUnder(const std::string& base, const std::string& rel, std::ostream& out);

}  // namespace pellora::agent
