#include "launcher/agent/agent_install.h"

#include <utility>

#include "launcher/agent/agent_update.h"
#include "launcher/agent/console.h"
#include "launcher/agent/console_tee.h"
#include "launcher/agent/download_command.h"
#include "launcher/agent/entry_target.h"
#include "launcher/agent/exec_area.h"
#include "launcher/agent/exec_permissions.h"
#include "launcher/agent/package_place.h"
#include "launcher/agent/package_unpack.h"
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

InstallOutcome CompleteInstall(PackageFollower& package, StagedUnpack& unpack, const StagingDir& staging,
                               const std::string& targetDir, const PackageCheck& check, const std::string& version,
                               std::ostream& console, std::ostream& out, const Cancellation* cancel) {
  using End = InstallOutcome::End;
  ConsoleTee tee(console);
  auto failed = [&](const Error& why) {
    return InstallOutcome{IsCancelled(cancel) ? End::Cancelled : End::Failed, why, tee.lastLine()};
  };
  if (Status read = package.Complete(tee); !read) return failed(read.error());
  if (IsCancelled(cancel)) return {End::Cancelled, Error("cancelled"), ""};
  // The very bytes unpacked are the ones checked, before any of them is used.
  if (check) {
    if (Status checked = check(package.bytes()); !checked) return {End::Refused, checked.error(), ""};
  }
  const Status unpacked = unpack.Wait(cancel);
  Print(tee, unpack.lines());
  if (!unpacked) return failed(unpacked.error());
  if (IsCancelled(cancel)) return {End::Cancelled, Error("cancelled"), ""};
  if (Status placed = PutInPlace(targetDir, staging.name(), unpack.entries(), tee); !placed)
    return failed(placed.error());
  FinishAgentInstall(targetDir, unpack.entries(), version, out);
  return {};
}

InstallOutcome InstallPackageFile(const std::string& path, const std::string& targetDir, const std::string& version,
                                  std::ostream& console, std::ostream& out, const Cancellation* cancel) {
  using End = InstallOutcome::End;
  MakeRoomForUnpacking();  // before the reading thread starts
  auto failed = [&](const char* what, const Error& why) {
    const std::string line = what + (": " + why.text());
    Print(console, line + "\n");
    return InstallOutcome{End::Failed, why, line};
  };
  auto staging = StagingDir::Make(targetDir);
  if (!staging) return failed("Error creating directory", staging.error());
  auto package = PackageFollower::Start(path, static_cast<size_t>(kMaxPackageBytes));
  if (!package) return failed("Error opening downloaded file", package.error());
  StagedUnpack unpack((*package)->input(), staging->path(), targetDir);
  return CompleteInstall(**package, unpack, *staging, targetDir, nullptr, version, console, out, cancel);
}

}  // namespace pellora::agent
