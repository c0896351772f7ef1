/*
 * The text is a string literal returned as a view, so callers may keep it without copying for the
 * whole run.
 */
#include "launcher/webview/toolkit_install_hint.h"

namespace pellora::webview {

std::string_view ToolkitInstallHint() {
  return "WebKitGTK is not installed. Install it with your system's package manager, then start Pellora again: "
         "libwebkit2gtk-4.1-0 (Debian, Ubuntu), webkit2gtk4.1 (Fedora), webkit2gtk-4.1 (Arch Linux), "
         "libwebkit2gtk-4_1-0 (openSUSE)";
}

}  // namespace pellora::webview
