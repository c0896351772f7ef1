#pragma once
// Fetching a package into a file.
#include <string>

#include "Upgrader/network.h"
#include "internal/result/result.h"

namespace pellora::upgrader {

// Prints "Downloading file from URL: <url> <filepath>", creates or truncates
// `filepath` (mode 0666 before the umask) and streams the body of `url` into
// it. A transfer error, a URL that is not https, or an answer whose status is
// not 2xx (an error page is no package) fails.
Status DownloadFile(const std::string& filepath, const std::string& url, const Network& net);

}  // namespace pellora::upgrader
