/*
 * Builds the paths by appending fixed suffixes to home; nothing is created or checked.
 */
#include "Upgrader/upgrader_paths.h"

namespace pellora::upgrader {

UpgraderPaths PathsForHome(std::string_view home) {
  const std::string app = std::string(home) + "/.DrevikPellora";
  return {app, app + "/version", app + "/Logs", app + "/conf"};
}

}  // namespace pellora::upgrader
