#pragma once
// What to tell the customer when no WebKitGTK is installed.
#include <string_view>

namespace pellora::webview {

// One console line naming the package to install on the common
// distributions; the installer script names the same packages.
std::string_view ToolkitInstallHint();

}  // namespace pellora::webview
