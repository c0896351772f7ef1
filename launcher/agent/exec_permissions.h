#pragma once
// Making the agent's files executable: a walk of one directory, parents
// before their contents, names in lexical byte order, links never followed.
#include <sys/stat.h>

#include <functional>
#include <ostream>
#include <string>

#include "internal/result/result.h"
#include "launcher/agent/package_entries.h"

namespace pellora::agent {

// One visited entry: its path as printed, and where it is on disk.
struct WalkEntry {
  std::string path;
  std::string rel;    // its path below the walk's base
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

// The per-entry action: the directories and regular files that the package
// just unpacked (`brought`, relative to the walk's base) get 0755, each
// change reported on `out`. Everything else is left alone: a symbolic link,
// and any file the package did not bring, above all the agent's settings file
// that the launcher writes with the session token at 0600 (and whatever the
// agent keeps beside its programs). An error from the walk is returned, which
// stops it.
Status setExecPermissions(const WalkEntry& entry, const Status& walkError, const PackageEntries& brought,
                          std::ostream& out);

// Walks `base`/`rel` with setExecPermissions.
void SetExecPermissionsUnder(const std::string& base, const std::string& rel, const PackageEntries& brought,
                             std::ostream& out);

// The same outcome and the same console lines, in the same order, after an
// unpacking that gave the package's files below the exec directory `rel`
// their bits as it made them (UnpackToStaging): only the directories that were
// there before (or were made under a umask that takes bits of 0755 away) get
// setExecPermissions; nothing else is looked at again. The lines go out in
// batches, a failure's at once.
void SetBroughtPermissions(const std::string& base, const std::string& rel, const PackageEntries& brought,
                           std::ostream& out);

}  // namespace pellora::agent
