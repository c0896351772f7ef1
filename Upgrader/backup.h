#pragma once
// The flat backup of a directory being replaced, and copying it back.
#include <string>
#include <vector>

#include "internal/result/result.h"

namespace pellora::upgrader {

// Copies every entry of `searchDir` (walked in name order, descending into
// directories named `folder`) to `tempDir` + "/" + its base name. Nothing in
// `searchDir` is changed. A directory of any other name cannot be copied
// and ends the walk with the copy's error (logged as "Error while copying
// files"). A missing `searchDir` has nothing to back up. Returns the paths
// backed up, in the order visited.
Result<std::vector<std::string>> BackupDirectory(const std::string& searchDir,
                                                 const std::string& tempDir,
                                                 const std::string& folder);

// The revert: copies each backed-up file in `tempDir` into `SearchDir` under
// its base name and adds execute permission (less the umask) to it. The
// first failed copy (logged as "Error while copying files") ends it.
Status DownloadUnzipFallback(const std::string& SearchDir, const std::string& tempDir,
                             const std::string& folder);

}  // namespace pellora::upgrader
