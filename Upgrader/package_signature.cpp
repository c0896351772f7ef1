#include "Upgrader/package_signature.h"

#include <unistd.h>

#include "internal/packagesig/package_check.h"
#include "internal/packagesig/package_digest.h"
#include "internal/packagesig/signature_url.h"
#include "logger/logger.h"

namespace pellora::upgrader {
namespace {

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
  if (keys.empty()) return std::optional<packagesig::Manifest>();
  Result<packagesig::Manifest> manifest =
      packagesig::CheckSignature(keys, FetchSignature(url, net), {name, installedVersion});
  if (!manifest) {
    logger::Error(packagesig::RefusalLine(manifest.error()));
    return manifest.error();
  }
  return std::optional<packagesig::Manifest>(std::move(*manifest));
}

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
