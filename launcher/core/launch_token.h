#pragma once
// The token a desktop gives a program it starts, so that the program's
// window may take the focus: XDG_ACTIVATION_TOKEN on Wayland,
// DESKTOP_STARTUP_ID on X11. A second start passes its own on to the
// running launcher.
#include <string>
#include <string_view>

namespace pellora::core {

// Longer than any desktop makes, short enough to bound the socket's line.
inline constexpr size_t kMaxLaunchTokenSize = 256;

// 1 to kMaxLaunchTokenSize bytes of visible ASCII: no blank, no control
// character, nothing that could end or split a line.
bool IsValidLaunchToken(std::string_view token);

// XDG_ACTIVATION_TOKEN when it is set and valid, else DESKTOP_STARTUP_ID
// when valid, else "". An invalid one is logged (without its text) and not
// passed on.
std::string LaunchTokenFromEnvironment();

}  // namespace pellora::core
