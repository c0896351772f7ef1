/*
 * Checks a web address and hands it to the first installed browser. LaunchUrl runs
 * CheckLaunchableUrl before it searches, so a refused address never reaches a program.
 */
#include "launcher/bridge/launch_url.h"

#include <algorithm>

#include "internal/process/process.h"
#include "launcher/webview/page_origin.h"

namespace pellora::bridge {

Status CheckLaunchableUrl(const std::string& address) {
  // Bytes are taken as unsigned; as negative chars, UTF-8 bytes would count as below 0x20.
  const bool control = std::any_of(address.begin(), address.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; });
  // Control characters are kept out of the error text by a placeholder.
  if (control || !webview::OriginOf(address))
    return Error("refusing to open \"" + (control ? std::string("<address with control characters>") : address) +
                 "\": only http and https addresses are opened");
  return {};
}

Status LaunchUrl(const std::string& address) {
  if (Status ok = CheckLaunchableUrl(address); !ok) return ok;

  static const char* const kBrowsers[] = {"xdg-open", "firefox", "google-chrome", "chromium",
                                          "brave",    "opera",   "microsoft-edge", "vivaldi",
                                          "midori",   "konqueror", "netsurf",      "lynx"};
  for (const char* name : kBrowsers) {
    const std::string path = process::FindOnPath(name);
    if (path.empty()) continue;
    auto started = process::SpawnDetached(path, {address});
    // A browser that is found but fails to start ends the search; later names are not tried.
    if (!started) return started.error();
    return {};
  }
  return Error("no supported browser found (xdg-open, firefox, chrome, etc.)");
}

}  // namespace pellora::bridge
