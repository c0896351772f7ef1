#pragma once
// With a release key built in, a package is fetched only after the signature
// file beside it at its address verified for it, no more of it than the
// signature says, and used only when the downloaded bytes are the signed ones.
#include <optional>
#include <string>

#include "Upgrader/network.h"
#include "internal/packagesig/package_keys.h"
#include "internal/packagesig/signature_file.h"
#include "internal/result/result.h"

namespace pellora::upgrader {

// Fetches the signature file of the package at `url` (with the network's
// signature bounds) and checks it under any of `keys` for the package
// `name`, not older than `installedVersion`: the signed manifest, or a
// refusal, logged in its one line. No keys: nullopt, nothing fetched.
Result<std::optional<packagesig::Manifest>> FetchSignedManifest(const std::string& url, const std::string& name,
                                                                const std::string& installedVersion,
                                                                const Network& net, packagesig::PublicKeys keys);

// Whether the package downloaded to `zipPath` holds the manifest's bytes. On
// a refusal logs its one line and removes the package.
Status CheckDownloadedPackage(const std::string& zipPath, const packagesig::Manifest& manifest);

}  // namespace pellora::upgrader
