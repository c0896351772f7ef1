#pragma once
// The window's icon for title bars, task bars and window switchers.
#include "launcher/webview/toolkit_symbols.h"

namespace pellora::webview {

// The program's name for the toolkit: the window's class on X11 and its
// application id on Wayland; the menu entry's StartupWMClass is the same.
inline constexpr const char* kWindowClass = "Pellora";

// The shipped icon, "pellora.png" in the launcher's Resource directory. When
// it cannot be read, a WARN says why and the icon theme's "pellora" (which
// the menu entry installs) stands in.
void SetWindowIcon(toolkit::GtkWindow* window);

}  // namespace pellora::webview
