#include "Upgrader/update_check.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <optional>
#include <set>

#include "Upgrader/make_executable.h"
#include "Upgrader/package_signature.h"
#include "Upgrader/release_record.h"
#include "Upgrader/package_key.h"
#include "Upgrader/package_layout.h"
#include "Upgrader/properties_file.h"
#include "Upgrader/replacement.h"
#include "Upgrader/unzip.h"
#include "Upgrader/update_response.h"
#include "Upgrader/work_folder.h"
#include "internal/archive/zip_reader.h"
#include "internal/packagesig/package_keys.h"
#include "internal/servicecontract/service_contract.h"
#include "internal/logger/logger.h"

namespace pellora::upgrader {
namespace {

struct PackageRole {
  const char* folder;
  const char* program;  // the entry whose key decides
  std::string Representation::*url;
  packagesig::Manifest ReleaseTrust::*manifest;
  const char* resultLine;
};
constexpr PackageRole kPackages[] = {
    {"bin", "bin/Pellora", &Representation::DownloadURL, &ReleaseTrust::bin, "Upgrade result: error="},
    {"upgrader", "upgrader/Upgrader", &Representation::DownloadUpdater, &ReleaseTrust::upgrader,
     "Upgrader upgrade result: error="}};

// kErrorSuccess when the package may be unpacked and its program carries
// this build's key id. A package that cannot be read fails as its unpacking
// would; one whose layout or key is wrong is refused with one line.
UpgradeOutcome CheckPackage(const PackageRole& role, const std::string& app) {
  const std::string zipName = std::string(role.folder) + ".zip";
  Result<archive::ZipArchive> zip = archive::ZipArchive::Open(app + "/" + zipName);
  if (!zip) {
    logger::Error("Error reading zip: " + zip.error().text());
    return {zip.error(), kErrorOpeningZip};
  }
  std::string why;
  if (Result<PackagePlan> plan = PlanPackage(*zip, role.folder); !plan) {
    why = zipName + ": " + plan.error().text();
  } else {
    Result<std::set<std::string>> ids = PackagedKeyIds(*zip, role.program);
    if (!ids) {
      logger::Error("Error while unzipping file: " + ids.error().text());
      return {ids.error(), kErrorUnzipping};
    }
    std::optional<std::string> refusal = KeyRefusal(*ids, zipName, role.program);
    if (!refusal) return {{}, kErrorSuccess};
    why = std::move(*refusal);
  }
  logger::Error("Update refused: " + why + "; bin and upgrader are kept");
  return {Error(why), kErrorKeyMismatch};
}

UnzipOptions OptionsFor(const PackageRole& role) {
  UnzipOptions options;
  options.folder = role.folder;
  options.keyedProgram = role.program;
  return options;
}

}  // namespace

Status checkForUpdates(const std::string& dc, const UpgraderPaths& paths, const Network& net) {
  Result<std::string> version = getPelloraVersion(paths.PROPERTIES_FILE);
  if (!version) return Error::Wrap("failed to read properties file", version.error());
  logger::Debug("Properties file content - version: " + *version);

  // A host that is no bare host name would send the request elsewhere.
  if (Status host = servicecontract::CheckHost(dc); !host.ok()) return Error::Wrap("failed to create request", host.error());
  // The status is not looked at: an error envelope decodes to "no update".
  Result<https::Response> answer = net.fetchCheck(servicecontract::LauncherCheckUrl(dc, *version));
  if (!answer) {
    if (https::IsBodyReadFailure(answer.error())) return Error::Wrap("failed to read response body", answer.error());
    return Error::Wrap("failed to make request", answer.error());
  }
  logger::Debug("Response Status: " + answer->body);

  Result<Response> response = DecodeResponse(answer->body);
  if (!response) return Error::Wrap("error parsing JSON", response.error());
  const Representation& r = response->representation;
  if (!r.Update) {
    std::printf("No updates available\n");
    std::fflush(stdout);
    return {};
  }

  logger::Info("Update available: " + DumpResponse(*response));
  const std::string& app = paths.APPLICATION_PATH;
  (void)mkdir((app + "/temp").c_str(), 0755);
  if (Status work = CheckWorkFolder(app); !work.ok()) return Error::Wrap("failed to upgrade", work.error());

  // The signatures come first: a release is taken only as a whole, as its
  // signed statement names it, and only while the statement is in force.
  Result<std::optional<ReleaseTrust>> trust =
      FetchReleaseTrust(r.DownloadURL, r.DownloadUpdater, *version, app, net, packagesig::ReleasePublicKeys(),
                        static_cast<long long>(std::time(nullptr)));
  if (!trust) {
    logger::Info(std::string(kPackages[0].resultLine) + trust.error().text() + ", status=" + kErrorUnknown);
    (void)unlink((app + "/bin.zip").c_str());
    (void)unlink((app + "/upgrader.zip").c_str());
    return Error("failed to upgrade: " + trust.error().text());
  }

  // Both packages are fetched and their key checked before either directory
  // changes: a launcher or Upgrader built with another key could not open
  // the customer's record, and no later update could repair that.
  for (const PackageRole& role : kPackages) {
    std::optional<packagesig::Manifest> signedFor;
    if (*trust) signedFor = (**trust).*role.manifest;
    UpgradeOutcome fetched = FetchPackage(role.folder, r.*role.url, app, signedFor, net);
    if (fetched.status == kErrorSuccess) fetched = CheckPackage(role, app);
    if (fetched.status == kErrorSuccess) continue;
    // A refusal has said so in its own line.
    if (fetched.status != kErrorKeyMismatch)
      logger::Info(std::string(role.resultLine) + fetched.err.text() + ", status=" + fetched.status);
    return Error("failed to upgrade: " + fetched.err.text());
  }

  UpgradeOutcome bin = ReplaceFromPackage("bin", app + "/bin.zip", app, OptionsFor(kPackages[0]));
  logger::Info("Upgrade result: error=" + bin.err.text() + ", status=" + bin.status);
  if (bin.status != kErrorSuccess) return Error("failed to upgrade: " + bin.err.text());
  (void)MakeFilesExecutable(app + "/bin");

  UpgradeOutcome self = ReplaceFromPackage("upgrader", app + "/upgrader.zip", app, OptionsFor(kPackages[1]));
  logger::Info("Upgrader upgrade result: error=" + self.err.text() + ", status=" + self.status);
  if (self.status != kErrorSuccess) return Error("failed to upgrade: " + self.err.text());
  (void)MakeFilesExecutable(app + "/upgrader");

  (void)unlink((app + "/bin.zip").c_str());
  (void)unlink((app + "/upgrader.zip").c_str());
  if (*trust && (*trust)->statement) {
    if (Status recorded = RecordRelease(app, *(*trust)->statement); !recorded.ok())
      logger::Error("Error recording the installed release: " + recorded.error().text());
  }
  return {};
}

}  // namespace pellora::upgrader
