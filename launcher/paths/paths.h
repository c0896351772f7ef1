#pragma once
// Process-wide paths of the launcher's per-user layout, all derived from HOME.
// Empty until set; set on the main thread before they are read.
#include <string>

namespace pellora::paths {

inline std::string CONF;          // $HOME/.DrevikPellora/conf
inline std::string LOG_DIR;       // $HOME/.DrevikPellora/Logs
inline std::string UPDATER_PATH;  // $HOME/.DrevikPellora/upgrader/Upgrader
inline std::string RESOURCE;      // $HOME/.DrevikPellora/Resource
inline std::string ARGS;          // $HOME/.DrevikPellora/args

// HOME as the environment has it ("" when unset).
std::string Home();
// $HOME/.DrevikPellora
std::string ApplicationDir();
// Sets CONF, LOG_DIR, UPDATER_PATH and RESOURCE from HOME, then opens the
// launcher's log ("support.log" in LOG_DIR).
void SetLogDirectory();

}  // namespace pellora::paths
