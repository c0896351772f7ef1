#include "launcher/core/launch_token.h"

#include <cstdlib>

#include "internal/logger/logger.h"

namespace pellora::core {

bool IsValidLaunchToken(std::string_view token) {
  if (token.empty() || token.size() > kMaxLaunchTokenSize) return false;
  for (unsigned char c : token)
    if (c <= 0x20 || c >= 0x7f) return false;
  return true;
}

std::string LaunchTokenFromEnvironment() {
  // A Wayland desktop sets the first; X11 desktops, and Xwayland programs
  // started by a Wayland one, the second.
  for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
    const char* value = std::getenv(name);
    if (!value || !*value) continue;
    if (IsValidLaunchToken(value)) return value;
    logger::Warn(std::string(name) + " is not a usable launch token (" + std::to_string(std::string_view(value).size()) +
                 " bytes): not passed on");
  }
  return "";
}

}  // namespace pellora::core
