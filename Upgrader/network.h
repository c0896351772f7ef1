#pragma once
// The Upgrader's two kinds of requests, behind functions so that the
// replacement and the check can be driven without a network in unit tests.
#include <chrono>
#include <functional>
#include <string>

#include "internal/https/https_client.h"
#include "internal/result/result.h"

namespace pellora::upgrader {

// A signature file is a few hundred bytes: a minute is plenty.
inline constexpr std::chrono::seconds kSignatureTime{60};

struct Network {
  // GET of the update check; the whole body in memory.
  std::function<Result<https::Response>(const std::string& url)> fetchCheck;
  // GET of a package's signature file, the whole body in memory.
  std::function<Result<https::Response>(const std::string& url)> fetchSignature;
  // GET of a package, streamed into the open file `fd`, at most `maxBytes`
  // (0: the download bound); returns the status.
  std::function<Result<long>(const std::string& url, int fd, unsigned long long maxBytes)> fetchToFile;
};

// The real client: the check within 10 seconds overall; a signature file
// within kSignatureTime and packagesig's size bound; a package download
// within the bounds of https::DownloadLimits.
Network HttpsNetwork();

}  // namespace pellora::upgrader
