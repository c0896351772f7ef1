#pragma once
// Where installer mode logs. The log has a fixed name in /tmp that every user
// of the machine shares, so it belongs to whoever installed first; a user for
// whom that file is not their own regular file logs to a file in their own
// log directory instead.
#include <string>

namespace pellora::install {

// The shared installer log's directory and file name.
inline constexpr const char* kSharedInstallerLogDir = "/tmp";
inline constexpr const char* kInstallerLogName = "installer.log";

// Makes the process logger on the installer log that this user may write:
// the shared one when it is (or can be made) this user's own file, else
// `appDir` + "/Logs/installer.log". Returns the path of the file chosen.
std::string OpenInstallerLog(const std::string& appDir, const std::string& version);

}  // namespace pellora::install
