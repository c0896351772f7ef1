#pragma once
// With a release key built in, a downloaded package is used only when the
// signature file beside it at its address verifies for it.
#include <string>
#include <string_view>

#include "Upgrader/network.h"
#include "internal/packagesig/package_keys.h"
#include "internal/result/result.h"

namespace pellora::upgrader {

// Fetches `url` + ".sig" beside the package at `zipPath` (the same client
// and bounds as the package) and checks it for the
// package named after `zipPath`, not older than `installedVersion`, under
// any of `keys`. On a refusal logs its one line and removes the package. No
// keys: Ok, nothing fetched.
Status CheckPackageSignature(const std::string& url, const std::string& zipPath,
                             const std::string& installedVersion, const Network& net,
                             packagesig::PublicKeys keys);

}  // namespace pellora::upgrader
