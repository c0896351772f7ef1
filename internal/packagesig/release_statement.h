#pragma once
// One signed statement per release, carried in each launcher package's
// signature file so that clients which know only per-package manifests still
// read it: the manifest keeps "file", "sha256", "size" and "version" for the
// package it travels beside, and adds
//   "packages": {"bin.zip": {"sha256": "<hex>", "size": <bytes>},
//                "upgrader.zip": {...}},
//   "key_id": "<the deployment's configuration key id>",
//   "signed_at": <Unix seconds>, "expires_at": <Unix seconds>
// so that the two packages are taken only together, only for the deployment
// they were built for, and only until the statement expires.
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "internal/packagesig/dotted_version.h"
#include "internal/packagesig/package_check.h"
#include "internal/packagesig/package_digest.h"
#include "internal/result/result.h"

namespace pellora::packagesig {

struct ReleaseStatement {
  std::string version;
  DottedVersion parsedVersion;
  std::string keyId;
  long long signedAt = 0;
  long long expiresAt = 0;
  std::map<std::string, PackageDigest> packages;  // by file name
};

// What the installing client took last, to compare the next one with.
struct TakenRelease {
  DottedVersion version;
  long long signedAt = 0;
};

// Whether a signed manifest's text is a release statement ("packages" is
// there); an older per-package manifest is not.
bool IsReleaseStatement(std::string_view manifest);
Result<ReleaseStatement> ReadReleaseStatement(std::string_view manifest);

// The statement when the signature file verifies under any of `keys`, holds
// a statement naming `keyId` that has not expired at `now`, whose version is
// not older than `installedVersion` and, when a release was taken before, is
// newer than it or the same one signed no earlier. Refusals begin with their
// cause as CheckPackage's do, and further: "expired release: ", "older
// release: ", "other deployment: ". A signature file without a statement is
// "bad signature" here: the caller decides whether an older form may pass.
Result<ReleaseStatement> CheckReleaseStatement(PublicKeys keys, const FetchedSignature& signature,
                                               std::string_view keyId, const std::string& installedVersion,
                                               const std::optional<TakenRelease>& taken, long long now);

// The manifest the statement makes for one of its packages, to check that
// package's bytes against (CheckDigest).
std::optional<Manifest> PackageOf(const ReleaseStatement& statement, const std::string& file);

// "2027-01-02 19:41:07 UTC".
std::string UtcText(long long unixSeconds);

}  // namespace pellora::packagesig
