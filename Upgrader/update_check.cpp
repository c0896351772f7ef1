#include "Upgrader/update_check.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "Upgrader/make_executable.h"
#include "Upgrader/properties_file.h"
#include "Upgrader/replacement.h"
#include "Upgrader/update_response.h"
#include "Upgrader/work_folder.h"
#include "internal/servicecontract/service_contract.h"
#include "logger/logger.h"

namespace pellora::upgrader {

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

  UpgradeOutcome bin = Upgrade("bin", r.DownloadURL, app, *version, net);
  logger::Info("Upgrade result: error=" + bin.err.text() + ", status=" + bin.status);
  if (bin.status != kErrorSuccess) return Error("failed to upgrade: " + bin.err.text());
  (void)MakeFilesExecutable(app + "/bin");

  UpgradeOutcome self = Upgrade("upgrader", r.DownloadUpdater, app, *version, net);
  logger::Info("Upgrader upgrade result: error=" + self.err.text() + ", status=" + self.status);
  if (self.status != kErrorSuccess) return Error("failed to upgrade: " + self.err.text());
  (void)MakeFilesExecutable(app + "/upgrader");

  (void)unlink((app + "/bin.zip").c_str());
  (void)unlink((app + "/upgrader.zip").c_str());
  return {};
}

}  // namespace pellora::upgrader
