#pragma once
// Putting a package unpacked into a staging folder in place in the agent
// directory: each of its files replaces the old one whole (by a rename on
// the same file system), its folders are made where missing, the agent's
// files it does not carry stay, and its version file goes last. A folder
// the agent directory lacks goes in whole, in one rename.
#include <ostream>
#include <string>

#include "internal/result/result.h"
#include "launcher/agent/package_entries.h"

namespace pellora::agent {

// Moves the entries `unpacked` of the staging folder `stagingName` (a
// folder of `targetDir`) to their places in `targetDir`, then prints the
// console line of the finished extraction. A failure takes back what was
// done (the replaced files get their old contents again, and what was added
// goes), prints its console line and is returned, worded as that line with
// the code of its cause; where it cannot be taken back whole, the version
// file goes, so no version claims the mix.
Status PutInPlace(const std::string& targetDir, const std::string& stagingName, PackageEntries& unpacked,
                  std::ostream& out);

}  // namespace pellora::agent
