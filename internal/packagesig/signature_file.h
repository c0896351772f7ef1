#pragma once
// The signature file that travels beside a package at the package's address
// with ".sig" appended. It is one JSON object:
//   {"manifest": "<base64 of the manifest's bytes>",
//    "signature": "<base64 of the 64-byte Ed25519 signature over those bytes>",
//    "signatures": ["<base64>", ...]}
// "signatures" carries the signatures of further keys (a release signed by an
// old key and a new one); clients that know only "signature" ignore it, and
// either member alone is enough.
// and the manifest is itself a JSON object:
//   {"file": "bin.zip", "sha256": "<64 lower-case hex digits>",
//    "size": <bytes>, "version": "<dotted numbers>"}
// Members not named here are ignored in both, so a later signer may add
// some; a member named twice makes either unreadable. The signature covers the manifest's exact bytes, never a re-encoding.
#include <string>
#include <string_view>
#include <vector>

#include "internal/packagesig/dotted_version.h"
#include "internal/result/result.h"

namespace pellora::packagesig {

// A signature file larger than this is no signature file.
inline constexpr size_t kMaxSignatureFileBytes = 64 * 1024;

struct SignatureFile {
  std::string manifest;   // the signed bytes
  std::vector<std::string> signatures;  // 64 bytes each, at least one
};

struct Manifest {
  std::string file;
  std::string sha256;
  unsigned long long size = 0;
  std::string version;
  DottedVersion parsedVersion;
};

// The bytes of the signature file at `path`, opened without following a
// link; at most one byte past kMaxSignatureFileBytes is read, so an
// oversized file is known as such without being read whole.
Result<std::string> ReadSignatureFileBytes(const std::string& path);

Result<SignatureFile> ReadSignatureFile(std::string_view text);
Result<Manifest> ReadManifest(std::string_view text);

}  // namespace pellora::packagesig
