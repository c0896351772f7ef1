#pragma once
// Asking the service for a newer launcher package and, when there is one,
// replacing bin and then upgrader from it.
#include <string>

#include "Upgrader/network.h"
#include "Upgrader/upgrader_paths.h"
#include "internal/result/result.h"

namespace pellora::upgrader {

// `dc` is the host to ask. Errors, outermost text first: "failed to read
// properties file: %v", "failed to make request: %v", "error parsing JSON:
// %v", "failed to upgrade: %v".
Status checkForUpdates(const std::string& dc, const UpgraderPaths& paths, const Network& net);

}  // namespace pellora::upgrader
