#pragma once
// The Upgrader's paths, all derived from the home directory once at start.
#include <string>
#include <string_view>

namespace pellora::upgrader {

struct UpgraderPaths {
  std::string APPLICATION_PATH;  // HOME/.DrevikPellora: bin, upgrader, temp, the packages
  std::string PROPERTIES_FILE;   // HOME/.DrevikPellora/version
  std::string LOG_PATH;          // HOME/.DrevikPellora/Logs
  std::string CONF;              // HOME/.DrevikPellora/conf
};

UpgraderPaths PathsForHome(std::string_view home);

}  // namespace pellora::upgrader
