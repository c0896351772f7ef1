#include "Upgrader/update_run.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "Upgrader/customer_config.h"
#include "Upgrader/staged_commit.h"
#include "Upgrader/update_check.h"
#include "Upgrader/update_lock.h"
#include "Upgrader/work_folder.h"
#include "internal/servicecontract/service_domain.h"
#include "internal/logger/logger.h"

namespace pellora::upgrader {
namespace {

int ExitAfterPause(int code, std::chrono::milliseconds pause) {
  std::this_thread::sleep_for(pause);
  return code;
}

}  // namespace

int RunUpdate(const UpgraderPaths& paths, const Network& net, std::chrono::milliseconds pauseBeforeExit) {
  logger::Info("UPGRADE START");
  Result<CustomerInfo> info = LoadConfig(paths.CONF);
  if (!info) {
    logger::Error("Error loading info: " + info.error().text());
    return ExitAfterPause(0, pauseBeforeExit);
  }
  logger::Info("Loaded info: " + info->WebServer);

  // Two runs on one application directory would undo each other's work.
  Result<std::optional<UpdateLock>> lock = UpdateLock::TryAcquire(paths.APPLICATION_PATH);
  if (!lock) {
    std::printf("%s\n", lock.error().text().c_str());
    std::fflush(stdout);
    logger::Error("Error locking the application directory: " + lock.error().text());
    return ExitAfterPause(1, pauseBeforeExit);
  }
  if (!lock->has_value()) {
    logger::Info("Another update is running in " + paths.APPLICATION_PATH + "; leaving it to finish");
    return ExitAfterPause(0, pauseBeforeExit);
  }
  // Nothing of the update may happen through a link planted in its work folder.
  if (Status work = CheckWorkFolder(paths.APPLICATION_PATH); !work.ok()) {
    std::printf("%s\n", work.error().text().c_str());
    std::fflush(stdout);
    logger::Error("Error checking for updates: " + work.error().text());
    return ExitAfterPause(1, pauseBeforeExit);
  }
  // A run killed in the middle of a replacement is finished off first.
  RecoverInterruptedReplacement(paths.APPLICATION_PATH, "bin");
  RecoverInterruptedReplacement(paths.APPLICATION_PATH, "upgrader");

  logger::Info("Checking for updates...");
  std::string host = info->WebServer;
  Result<std::string> custom = servicecontract::ServiceDomainCall(info->WebServer, info->PelloraToken);
  if (!custom) {
    logger::Error("Error getting custom domain: " + custom.error().text());
  } else if (!custom->empty()) {
    host = *custom;
  }

  if (Status checked = checkForUpdates(host, paths, net); !checked.ok()) {
    std::printf("%s\n", checked.error().text().c_str());
    std::fflush(stdout);
    logger::Error("Error checking for updates: " + checked.error().text());
    return ExitAfterPause(1, pauseBeforeExit);
  }
  logger::Info("Update check completed successfully");
  return ExitAfterPause(0, pauseBeforeExit);
}

}  // namespace pellora::upgrader
