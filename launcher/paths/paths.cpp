#include "launcher/paths/paths.h"

#include <cstdlib>

#include "internal/deployment/deployment.h"
#include "internal/logger/logger.h"

namespace pellora::paths {

std::string Home() {
  const char* home = std::getenv("HOME");
  return home ? home : "";
}

std::string ApplicationDir() { return Home() + "/.DrevikPellora"; }

void SetLogDirectory() {
  const std::string app = ApplicationDir();
  CONF = app + "/conf";
  LOG_DIR = app + "/Logs";
  UPDATER_PATH = app + "/upgrader/Upgrader";
  RESOURCE = app + "/Resource";
  // A failure here leaves logging on standard error; the start goes on.
  (void)logger::SetLogDir(LOG_DIR, "support.log", std::string(deployment::Version()));
}

}  // namespace pellora::paths
