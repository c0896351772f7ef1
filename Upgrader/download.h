#pragma once
// Fetching a package into a file.
#include <string>

#include "Upgrader/network.h"
#include "internal/result/result.h"

namespace pellora::upgrader {

// Prints "Downloading file from URL: <url> <filepath>", removes what is at
// `filepath` (a link there is removed, never followed), streams the body of
// `url` into a fresh temporary beside it and renames that into place once
// complete. A transfer error, a URL that is not https, a body past the
// network's bounds or past `maxBytes` (0: no bound of its own), or an answer
// whose status is not 2xx (an error page is no package) fails, and leaves no
// file at `filepath`.
Status DownloadFile(const std::string& filepath, const std::string& url, const Network& net,
                    unsigned long long maxBytes = 0);

}  // namespace pellora::upgrader
