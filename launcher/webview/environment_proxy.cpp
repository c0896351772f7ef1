#include "launcher/webview/environment_proxy.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "internal/text/trim.h"
#include "launcher/webview/page_storage.h"
#include "launcher/webview/toolkit_symbols.h"
#include "internal/logger/logger.h"

namespace pellora::webview {
namespace {

// WebKitNetworkProxyMode
constexpr int kNoProxy = 1;
constexpr int kCustom = 2;

// The first of `names` that is set and not blank; records its name.
std::string First(const EnvLookup& lookup, std::initializer_list<const char*> names,
                  std::vector<std::string>& sources) {
  for (const char* name : names) {
    const char* v = lookup(name);
    std::string value(v ? text::Trim(v, text::kSpaceAndLineEnds) : "");
    if (value.empty()) continue;
    if (std::find(sources.begin(), sources.end(), name) == sources.end()) sources.emplace_back(name);
    return value;
  }
  return "";
}

std::string WithScheme(const std::string& uri) {
  if (uri.empty() || uri.find("://") != std::string::npos) return uri;
  return "http://" + uri;
}

}  // namespace

std::optional<EnvironmentProxy> ReadEnvironmentProxy(const EnvLookup& lookup) {
  EnvironmentProxy p;
  p.https = WithScheme(First(lookup, {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}, p.sources));
  p.http = WithScheme(First(lookup, {"http_proxy", "all_proxy", "ALL_PROXY"}, p.sources));
  if (p.https.empty() && p.http.empty()) return std::nullopt;

  const std::string list = First(lookup, {"no_proxy", "NO_PROXY"}, p.sources);
  if (list == "*") {
    p.bypassAll = true;
    return p;
  }
  size_t start = 0;
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    std::string entry(text::Trim(std::string_view(list).substr(start, comma - start), text::kSpaceAndLineEnds));
    if (!entry.empty()) p.bypass.push_back(entry);
    start = comma + 1;
  }
  return p;
}

void ApplyEnvironmentProxy() {
  using namespace toolkit;
  auto proxy = ReadEnvironmentProxy([](const char* name) { return std::getenv(name); });
  if (!proxy) return;

  std::string used;
  for (const auto& s : proxy->sources) used += (used.empty() ? "" : ", ") + s;
  if (!tk_webkit_web_context_get_default || !tk_webkit_web_context_set_network_proxy_settings ||
      !tk_webkit_network_proxy_settings_new || !tk_webkit_network_proxy_settings_add_proxy_for_scheme ||
      !tk_webkit_network_proxy_settings_free) {
    logger::Warn("Web view proxy not taken from the environment (" + used +
                 "): this WebKitGTK has no proxy settings; the system's are used");
    return;
  }
  WebKitWebContext* context = PageContext();
  if (!context) return;
  if (proxy->bypassAll) {
    tk_webkit_web_context_set_network_proxy_settings(context, kNoProxy, nullptr);
    logger::Info("Web view proxy from the environment (" + used + "): none");
    return;
  }
  std::vector<const char*> ignore;
  for (const auto& h : proxy->bypass) ignore.push_back(h.c_str());
  ignore.push_back(nullptr);
  WebKitNetworkProxySettings* settings = tk_webkit_network_proxy_settings_new(nullptr, ignore.data());
  if (!proxy->https.empty()) tk_webkit_network_proxy_settings_add_proxy_for_scheme(settings, "https", proxy->https.c_str());
  if (!proxy->http.empty()) tk_webkit_network_proxy_settings_add_proxy_for_scheme(settings, "http", proxy->http.c_str());
  tk_webkit_web_context_set_network_proxy_settings(context, kCustom, settings);
  tk_webkit_network_proxy_settings_free(settings);  // the context keeps its own copy
  logger::Info("Web view proxy from the environment (" + used + ")");
}

}  // namespace pellora::webview
