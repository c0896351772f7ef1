#pragma once
// With a release key built in, a downloaded package is used only when the
// signature file beside it at its address verifies for it.
#include <string>
#include <string_view>

#include "Upgrader/network.h"
#include "internal/result/result.h"

namespace pellora::upgrader {

// Fetches `url` + ".sig" beside the package at `zipPath` (the same client
// and bounds as the package) and checks it under `publicKeyPem` for the
// package named after `zipPath`, not older than `installedVersion`. On a
// refusal logs its one line and removes the package. An empty key: Ok,
// nothing fetched.
Status CheckPackageSignature(const std::string& url, const std::string& zipPath,
                             const std::string& installedVersion, const Network& net,
                             std::string_view publicKeyPem);

}  // namespace pellora::upgrader
