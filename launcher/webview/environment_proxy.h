#pragma once
// The web view's proxy from the environment variables libcurl reads, so the
// page load takes the same way as every other request of both programs.
// GLib's default resolver follows these variables on most systems, but a
// GNOME session answers with the desktop's own setting instead. Without any
// proxy variable the web engine keeps the system's settings.
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace pellora::webview {

struct EnvironmentProxy {
  std::string https;                 // proxy URI for https addresses, "" for none
  std::string http;                  // proxy URI for http addresses, "" for none
  std::vector<std::string> bypass;   // hosts reached directly (no_proxy entries)
  bool bypassAll = false;            // no_proxy is "*": no proxy at all
  std::vector<std::string> sources;  // the variables used, for the log (values may hold credentials)
};

// Returns the variable's value or null, as getenv does.
using EnvLookup = std::function<const char*(const char*)>;

// libcurl's reading: https_proxy, then HTTPS_PROXY, then all_proxy and
// ALL_PROXY for https; http_proxy (lower case only), then all_proxy and
// ALL_PROXY for http; no_proxy, then NO_PROXY, a comma-separated list. Empty
// values count as unset; a proxy without a scheme is an http proxy. nullopt
// when no proxy is set.
std::optional<EnvironmentProxy> ReadEnvironmentProxy(const EnvLookup& lookup);

// Gives the window's web context (page_storage.h) the environment's proxy (before the first
// web view is created). Does nothing when no proxy variable is set.
void ApplyEnvironmentProxy();

}  // namespace pellora::webview
