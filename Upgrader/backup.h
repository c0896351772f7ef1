#pragma once
// The backup of a directory being replaced, flat for its files, and copying
// it back.
#include <string>
#include <vector>

#include "internal/result/result.h"

namespace pellora::upgrader {

// Copies every entry of `searchDir` (walked in name order, descending into
// directories named `folder`) to `tempDir` + "/" + its base name: plain
// files flat, a folder of any other name with its whole tree, a link that
// leads to no plain file as the link. Plain files get their backup as a
// second name (LinkOrCopy), so the backup holds the very files of
// `searchDir`, their modes included. Nothing in `searchDir` is changed. The
// first failed copy (logged as "Error while copying files") ends the walk. A
// missing `searchDir` has nothing to back up. Returns the paths backed up,
// in the order visited.
Result<std::vector<std::string>> BackupDirectory(const std::string& searchDir,
                                                 const std::string& tempDir,
                                                 const std::string& folder);

// The revert: copies each backed-up entry in `tempDir` into `SearchDir`
// under its base name, folders with their trees, and adds execute
// permission (less the umask) to every file it writes. The first failed
// copy (logged as "Error while copying files") ends it.
Status DownloadUnzipFallback(const std::string& SearchDir, const std::string& tempDir,
                             const std::string& folder);

}  // namespace pellora::upgrader
