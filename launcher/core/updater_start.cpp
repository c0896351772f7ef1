/*
 * Starts the program at UPDATER_PATH detached and just logs the outcome, so callers see no
 * failure; SetLogDirectory must have filled that path first.
 */
#include "launcher/core/updater_start.h"

#include "internal/process/process.h"
#include "launcher/paths/paths.h"
#include "logger/logger.h"

namespace pellora::core {

void launchUpdater() {
  auto pid = process::SpawnDetached(paths::UPDATER_PATH, {"--cmd", "update"});
  if (!pid) {
    logger::Error("Error starting updater process: " + pid.error().text());
    return;
  }
  logger::Info("Updater launched successfully with PID: " + std::to_string(*pid));
}

}  // namespace pellora::core
