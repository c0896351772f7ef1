/*
 * Fetches the signature beside a package's address, checks it under the built-in keys and later
 * compares the downloaded file with the manifest that came out. FetchSignedManifest handles one
 * package; FetchReleaseTrust covers bin.zip and upgrader.zip together, from one release statement
 * or from two separate signatures. CheckDownloadedPackage comes last, once the zip is on disk.
 */
#include "Upgrader/package_signature.h"

#include <unistd.h>

#include "Upgrader/release_record.h"
#include "internal/deployment/deployment.h"
#include "internal/packagesig/package_check.h"
#include "internal/packagesig/package_digest.h"
#include "internal/packagesig/signature_url.h"
#include "internal/logger/logger.h"

namespace pellora::upgrader {
namespace {

// A failed request or a status outside 200 to 299, such as 404, becomes the error inside the
// returned value, so an error page is not taken for a signature. Nothing is logged here; the
// callers do that.
packagesig::FetchedSignature FetchSignature(const std::string& url, const Network& net) {
  Result<https::Response> answer = net.fetchSignature(packagesig::SignatureUrl(url));
  if (!answer) return answer.error();
  if (answer->status < 200 || answer->status > 299)
    return Error("the signature download was answered with HTTP status " + std::to_string(answer->status));
  return std::move(answer->body);
}

}  // namespace

Result<std::optional<packagesig::Manifest>> FetchSignedManifest(const std::string& url, const std::string& name,
                                                                const std::string& installedVersion,
                                                                const Network& net, packagesig::PublicKeys keys) {
  // Success with nullopt, not an error: Upgrade passes it on, and FetchPackage then downloads with
  // a size argument of 0 and compares no digest.
  if (keys.empty()) return std::optional<packagesig::Manifest>();
  Result<packagesig::Manifest> manifest =
      packagesig::CheckSignature(keys, FetchSignature(url, net), {name, installedVersion});
  if (!manifest) {
    logger::Error(packagesig::RefusalLine(manifest.error()));
    return manifest.error();
  }
  return std::optional<packagesig::Manifest>(std::move(*manifest));
}

Result<std::optional<ReleaseTrust>> FetchReleaseTrust(const std::string& binUrl, const std::string& upgraderUrl,
                                                      const std::string& installedVersion,
                                                      const std::string& appPath, const Network& net,
                                                      packagesig::PublicKeys keys, long long now) {
  if (keys.empty()) return std::optional<ReleaseTrust>();
  // Kept in a variable because the statement check and the older manifest check both work on this
  // one download.
  packagesig::FetchedSignature signature = FetchSignature(binUrl, net);
  Result<std::string> text = packagesig::VerifiedManifestText(keys, signature);
  std::optional<packagesig::TakenRelease> taken = ReadTakenRelease(appPath);
  // A text that did not verify is not refused here; it skips both branches, and CheckSignature
  // below decides on the same signature.
  if (text && packagesig::IsReleaseStatement(*text)) {
    Result<packagesig::ReleaseStatement> statement = packagesig::CheckReleaseStatement(
        keys, signature, deployment::KeyId(), installedVersion, taken, now);
    if (!statement) {
      logger::Error("Release refused: " + statement.error().text());
      return statement.error();
    }
    std::optional<packagesig::Manifest> bin = packagesig::PackageOf(*statement, "bin.zip");
    std::optional<packagesig::Manifest> upgrader = packagesig::PackageOf(*statement, "upgrader.zip");
    // Both packages must be named before anything is returned, since ReleaseTrust has no way to
    // hold just one.
    if (!bin || !upgrader) {
      Error e("bad signature: the release statement does not name both bin.zip and upgrader.zip");
      logger::Error("Release refused: " + e.text());
      return e;
    }
    // Logged before the return below moves the statement away.
    logger::Info("Release " + statement->version + " verified, signed " + packagesig::UtcText(statement->signedAt) +
                 ", expires " + packagesig::UtcText(statement->expiresAt));
    return std::optional<ReleaseTrust>(ReleaseTrust{std::move(*statement), std::move(*bin), std::move(*upgrader)});
  }
  // A release signed the older way, one manifest per package: taken so
  // that its customers come to the statements, never after one.
  if (text && taken) {
    Error e("older release: the release has no signed statement, and one was taken before");
    logger::Error("Release refused: " + e.text());
    return e;
  }
  Result<packagesig::Manifest> bin = packagesig::CheckSignature(keys, signature, {"bin.zip", installedVersion});
  if (!bin) {
    logger::Error(packagesig::RefusalLine(bin.error()));
    return bin.error();
  }
  // The second signature is fetched only after the one for bin.zip has passed, so a refusal there
  // costs no further request.
  Result<packagesig::Manifest> upgrader =
      packagesig::CheckSignature(keys, FetchSignature(upgraderUrl, net), {"upgrader.zip", installedVersion});
  if (!upgrader) {
    logger::Error(packagesig::RefusalLine(upgrader.error()));
    return upgrader.error();
  }
  // The empty statement tells the caller that these manifests came from separate signatures and
  // that there is no statement to hand to RecordRelease.
  return std::optional<ReleaseTrust>(ReleaseTrust{std::nullopt, std::move(*bin), std::move(*upgrader)});
}

// An unreadable file and a wrong digest share one path: log, delete, return. The result of the
// unlink is ignored so that the caller gets the reason for the refusal. FetchPackage stops on it,
// before ReplaceFromPackage would open the zip.
Status CheckDownloadedPackage(const std::string& zipPath, const packagesig::Manifest& manifest) {
  Status checked;
  if (Result<packagesig::PackageDigest> digest = packagesig::DigestOfFile(zipPath); !digest)
    checked = Error("the package cannot be read: " + digest.error().text());
  else
    checked = packagesig::CheckDigest(manifest, *digest);
  if (checked.ok()) return {};
  logger::Error(packagesig::RefusalLine(checked.error()));
  (void)unlink(zipPath.c_str());
  return checked;
}

}  // namespace pellora::upgrader
