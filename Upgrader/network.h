#pragma once
// The Upgrader's two kinds of requests, behind functions so that the
// replacement and the check can be driven without a network in unit tests.
#include <functional>
#include <string>

#include "internal/https/https_client.h"
#include "internal/result/result.h"

namespace pellora::upgrader {

struct Network {
  // GET of the update check; the whole body in memory.
  std::function<Result<https::Response>(const std::string& url)> fetchCheck;
  // GET of a package, streamed into the open file `fd`; returns the status.
  std::function<Result<long>(const std::string& url, int fd)> fetchToFile;
};

// The real client: the check within 10 seconds overall; a package download
// within the bounds of https::DownloadLimits.
Network HttpsNetwork();

}  // namespace pellora::upgrader
