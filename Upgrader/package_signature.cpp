#include "Upgrader/package_signature.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "Upgrader/download.h"
#include "Upgrader/os_error.h"
#include "internal/fd/unique_fd.h"
#include "internal/packagesig/package_check.h"
#include "internal/packagesig/signature_file.h"
#include "logger/logger.h"

namespace pellora::upgrader {
namespace {

std::string BaseName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

Status CheckPackageSignature(const std::string& url, const std::string& zipPath,
                             const std::string& installedVersion, const Network& net,
                             packagesig::PublicKeys keys) {
  if (keys.empty()) return {};
  const std::string sigPath = zipPath + ".sig";
  packagesig::FetchedSignature signature = Error("");
  if (Status fetched = DownloadFile(sigPath, url + ".sig", net); !fetched.ok())
    signature = fetched.error();
  else
    signature = packagesig::ReadSignatureFileBytes(sigPath);
  (void)unlink(sigPath.c_str());

  Status checked;
  if (Result<packagesig::PackageDigest> digest = packagesig::DigestOfFile(zipPath); !digest)
    checked = Error("the package cannot be read: " + digest.error().text());
  else
    checked = packagesig::CheckPackage(keys, signature, *digest, {BaseName(zipPath), installedVersion});
  if (checked.ok()) return {};
  logger::Error(packagesig::RefusalLine(checked.error()));
  (void)unlink(zipPath.c_str());
  return checked;
}

}  // namespace pellora::upgrader
