#pragma once
// With a release key built in, a package is fetched only after the signature
// file beside it at its address verified for it, no more of it than the
// signature says, and used only when the downloaded bytes are the signed ones.
#include <optional>
#include <string>

#include "Upgrader/network.h"
#include "internal/packagesig/package_keys.h"
#include "internal/packagesig/release_statement.h"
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

// What both launcher packages of one update are checked against: the signed
// release statement (also recorded once both are in place), or, from a
// release signed before statements, each package's own manifest.
struct ReleaseTrust {
  std::optional<packagesig::ReleaseStatement> statement;
  packagesig::Manifest bin;
  packagesig::Manifest upgrader;
};

// Fetches the signature file beside `binUrl` and, when it holds a release
// statement, checks it for this deployment (its key id), the time `now`, the
// installed version and the release taken last; an older per-package
// signature is still taken (with the one beside `upgraderUrl`), but not once
// a statement has been. A refusal is logged in its one line. Nothing is
// fetched without keys (nullopt).
Result<std::optional<ReleaseTrust>> FetchReleaseTrust(const std::string& binUrl, const std::string& upgraderUrl,
                                                      const std::string& installedVersion,
                                                      const std::string& appPath, const Network& net,
                                                      packagesig::PublicKeys keys, long long now);

// Whether the package downloaded to `zipPath` holds the manifest's bytes. On
// a refusal logs its one line and removes the package.
Status CheckDownloadedPackage(const std::string& zipPath, const packagesig::Manifest& manifest);

}  // namespace pellora::upgrader
