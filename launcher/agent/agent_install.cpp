#include "launcher/agent/agent_install.h"

#include <utility>

#include "launcher/agent/agent_update.h"
#include "launcher/agent/entry_target.h"
#include "launcher/agent/exec_area.h"
#include "launcher/agent/exec_permissions.h"
#include "internal/logger/logger.h"

namespace pellora::agent {

void FinishAgentInstall(const std::string& targetDir, const PackageEntries& unpacked, const std::string& version,
                        std::ostream& out) {
  // Only what the package brought is made executable, and it was made so as
  // it was written: the settings file beside the agent holds the session
  // token at 0600 and stays so.
  for (std::string_view sub : kExecDirs) {
    logger::Info("Setting exec permissions in: " + JoinPath(targetDir, std::string(sub)));
    SetBroughtPermissions(targetDir, std::string(sub), unpacked, out);
  }
  if (!version.empty()) {
    if (Status recorded = RecordVersion(targetDir, version); !recorded)
      logger::Error("Error recording the agent version " + version + ": " + recorded.error().text());
    else
      logger::Info("Agent " + version + " verified and installed");
  }
}

bool InstallAgentFiles(PackageBuffer package, const std::string& targetDir, const std::string& version,
                       std::ostream& console, std::ostream& out, const Cancellation* cancel,
                       uint64_t maxUnpackedBytes) {
  PackageEntries unpacked;
  if (!UnpackPackage(package.data(), package.size(), targetDir, console, &unpacked, maxUnpackedBytes, cancel))
    return false;
  package = PackageBuffer();  // the unpacked agent no longer needs the bytes
  FinishAgentInstall(targetDir, unpacked, version, out);
  return true;
}

}  // namespace pellora::agent
