#include "launcher/webview/window_icon.h"

#include <string>

#include "launcher/paths/paths.h"
#include "internal/logger/logger.h"

namespace pellora::webview {

using namespace toolkit;

void SetWindowIcon(GtkWindow* window) {
  // A PNG: its loader is built into the toolkit's image library, where the
  // SVG one is a package of its own that minimal systems lack.
  const std::string file = paths::RESOURCE + "/pellora.png";
  GError* error = nullptr;
  if (tk_gtk_window_set_icon_from_file(window, file.c_str(), &error)) return;
  logger::Warn("Window icon not loaded from " + file + ": " +
               (error && error->message ? error->message : "unknown error") + "; using the icon theme's \"pellora\"");
  if (error) tk_g_error_free(error);
  tk_gtk_window_set_icon_name(window, "pellora");
}

}  // namespace pellora::webview
