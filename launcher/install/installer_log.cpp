#include "launcher/install/installer_log.h"

#include "internal/logger/log_file_open.h"
#include "internal/logger/logger.h"

namespace pellora::install {

std::string OpenInstallerLog(const std::string& appDir, const std::string& version) {
  const std::string sharedPath = std::string(kSharedInstallerLogDir) + "/" + kInstallerLogName;
  // The same checks as every write of the log: a link, another user's file
  // or one that cannot be opened is never written through.
  logger::LogFileOpenResult shared = logger::OpenLogFile(sharedPath, logger::kPrivateLogFileMode);
  if (shared.ok) {
    (void)logger::SetLogDir(kSharedInstallerLogDir, kInstallerLogName, version, logger::kPrivateLogFileMode);
    return sharedPath;
  }
  const std::string ownDir = appDir + "/Logs";
  (void)logger::SetLogDir(ownDir, kInstallerLogName, version, logger::kPrivateLogFileMode);
  logger::Info("Not logging to " + sharedPath + " (" + shared.failure.error.text() + "); this log is " + ownDir +
               "/" + kInstallerLogName);
  return ownDir + "/" + kInstallerLogName;
}

}  // namespace pellora::install
