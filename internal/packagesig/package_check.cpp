/*
 * Decides whether a package may be used, in two stages that can run apart. CheckSignature verifies
 * the signature file, reads the manifest in it and compares that with the request; CheckDigest
 * then compares the package's digest with the same manifest. The manifest's fields are read only
 * after a signature over its exact text has verified. Each refusal begins with its cause.
 */
#include "internal/packagesig/package_check.h"

#include <nlohmann/json.hpp>

#include "internal/packagesig/dotted_version.h"
#include "internal/packagesig/ed25519_key.h"
#include "internal/packagesig/signature_file.h"

namespace pellora::packagesig {
namespace {

Error Refuse(std::string_view cause, const std::string& why) { return Error(std::string(cause) + ": " + why); }

bool IsAnyJson(std::string_view text) { return nlohmann::json::accept(text); }

// One matching pair of key and signature is enough, in any order. With no keys, or no signatures
// in the file, the answer is false and the file is refused.
bool VerifiesUnderAny(PublicKeys keys, const SignatureFile& file) {
  for (std::string_view pem : keys) {
    // A built-in key that cannot be read verifies nothing; configure checked them all.
    Result<Ed25519PublicKey> key = Ed25519PublicKey::FromPem(pem);
    if (!key) continue;
    for (const std::string& signature : file.signatures)
      if (key->Verifies(file.manifest, signature)) return true;
  }
  return false;
}

}  // namespace

Result<std::string> VerifiedManifestText(PublicKeys keys, const FetchedSignature& signature) {
  if (!signature) return Refuse("missing signature", signature.error().text());
  // A file over the size limit skips the JSON scan and goes on to ReadSignatureFile, so it is
  // never reported as missing.
  if (signature->size() <= kMaxSignatureFileBytes && !IsAnyJson(*signature))
    return Refuse("missing signature", "the signature file holds no JSON");
  Result<SignatureFile> file = ReadSignatureFile(*signature);
  if (!file) return Refuse("bad signature", file.error().text());
  if (!VerifiesUnderAny(keys, *file)) return Refuse("bad signature", "no signature verifies under a built-in key");
  return std::move(file->manifest);
}

Result<Manifest> CheckSignature(PublicKeys keys, const FetchedSignature& signature,
                                const PackageRequest& request) {
  Result<std::string> text = VerifiedManifestText(keys, signature);
  // Passed on as it is, since the text already begins with its cause.
  if (!text) return text.error();
  // From here on the manifest is the signer's own words.
  Result<Manifest> manifest = ReadManifest(*text);
  if (!manifest) return Refuse("bad signature", manifest.error().text());
  // bin.zip and upgrader.zip are signed with the same keys, so a genuine signature of one would
  // otherwise pass for the other.
  if (manifest->file != request.file)
    return Refuse("other package", "the signature is for \"" + manifest->file + "\", not \"" + request.file + "\"");
  // "7.2-beta" installed still keeps out everything before 7.2.
  if (std::optional<DottedVersion> installed = ParseLeadingVersion(request.installedVersion);
      installed && CompareVersions(manifest->parsedVersion, *installed) < 0)
    return Refuse("older version",
                  "the package is " + manifest->version + ", older than the installed " + request.installedVersion);
  // An equal version is accepted: "7.2" compares as 0 with an installed "7.2.0".
  return manifest;
}

Status CheckDigest(const Manifest& manifest, const PackageDigest& package) {
  // The hashes are compared as text, so both sides must be lower-case hexadecimal.
  if (manifest.sha256 != package.sha256 || manifest.size != package.size)
    return Refuse("bad signature", "the package's SHA-256 or size differs from its signature's");
  return Status::Ok();
}

Status CheckPackage(PublicKeys keys, const FetchedSignature& signature, const PackageDigest& package,
                    const PackageRequest& request) {
  Result<Manifest> manifest = CheckSignature(keys, signature, request);
  if (!manifest) return manifest.error();
  return CheckDigest(*manifest, package);
}

std::string RefusalLine(const Error& refusal) { return "Package refused: " + refusal.text(); }

}  // namespace pellora::packagesig
