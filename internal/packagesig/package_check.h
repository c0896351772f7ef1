#pragma once
// Whether a downloaded package may be used: its signature file verifies
// under the key, the manifest names the package asked for with the
// downloaded bytes' SHA-256 and size, and its version is not older than the
// installed one.
#include <optional>
#include <string>
#include <string_view>

#include "internal/packagesig/package_digest.h"
#include "internal/packagesig/package_keys.h"
#include "internal/packagesig/signature_file.h"
#include "internal/result/result.h"

namespace pellora::packagesig {

struct PackageRequest {
  std::string file;              // the name asked for: "bin.zip", the agent package's file name
  std::string installedVersion;  // not beginning with dotted numbers (none installed, say): every version is newer
};

// The signature file's text, or why none could be had (the fetch failed).
using FetchedSignature = Result<std::string>;

// Refusals are errors whose text begins with their cause: "missing
// signature: ", "bad signature: ", "other package: " or "older version: ". A
// signature file that is no JSON at all (an error page the fetch tool kept)
// counts as missing; one that is JSON but fails any check as bad.
//
// The signature is checked before the package is fetched: its manifest, when
// one of its signatures verifies under any of `keys` (PEM texts: a release
// may be signed with an old key and a new one while clients with either are
// about), names the package asked for and is not older than the installed
// version (compared by its leading dotted numbers). The package's download
// is then bounded by the manifest's size.
// The manifest's bytes of a signature file one of whose signatures verifies
// under any of `keys`; "missing signature" or "bad signature" otherwise.
Result<std::string> VerifiedManifestText(PublicKeys keys, const FetchedSignature& signature);
Result<Manifest> CheckSignature(PublicKeys keys, const FetchedSignature& signature,
                                const PackageRequest& request);
// Ok when the downloaded bytes are the manifest's.
Status CheckDigest(const Manifest& manifest, const PackageDigest& package);
// Both, for a package already at hand.
Status CheckPackage(PublicKeys keys, const FetchedSignature& signature,
                    const PackageDigest& package, const PackageRequest& request);

// The one log line of a refusal.
std::string RefusalLine(const Error& refusal);

}  // namespace pellora::packagesig
