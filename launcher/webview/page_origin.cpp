/*
 * Reduces an http or https address to scheme, host and port, so that two addresses can be compared
 * by who serves them. OriginOf cuts the text down step by step, from scheme to authority to host
 * and port, and gives nullopt as soon as a part does not fit. IsTrustedPage compares two such
 * results.
 */
#include "launcher/webview/page_origin.h"

#include <algorithm>
#include <cctype>

namespace pellora::webview {
namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

}  // namespace

std::optional<Origin> OriginOf(std::string_view url) {
  const size_t colon = url.find("://");
  if (colon == std::string_view::npos) return std::nullopt;
  Origin o;
  o.scheme = Lower(url.substr(0, colon));
  int defaultPort = 0;
  if (o.scheme == "https") defaultPort = 443;
  else if (o.scheme == "http") defaultPort = 80;
  else return std::nullopt;

  std::string_view rest = url.substr(colon + 3);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  // What precedes the last @ is user information, not the host: in "name@host:8443" only
  // "host:8443" counts.
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);

  std::string_view host = authority;
  std::string_view port;
  // A bracketed IPv6 host contains colons itself, so the port is looked for only after the closing
  // bracket.
  if (!authority.empty() && authority.front() == '[') {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      port = after.substr(1);
    }
  } else if (const size_t c = authority.rfind(':'); c != std::string_view::npos) {
    host = authority.substr(0, c);
    port = authority.substr(c + 1);
  }
  if (host.empty()) return std::nullopt;
  o.host = Lower(host);
  o.port = defaultPort;
  if (!port.empty()) {
    // Five digits at most keep stoi within int; 65536 passes here and is refused by the range
    // check below.
    if (port.size() > 5 || !std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c); }))
      return std::nullopt;
    o.port = std::stoi(std::string(port));
    if (o.port > 65535) return std::nullopt;
  }
  return o;
}

// Two addresses without an origin do not match each other, even when their texts are equal.
bool IsTrustedPage(std::string_view current, std::string_view mainPage) {
  const auto a = OriginOf(current);
  const auto b = OriginOf(mainPage);
  return a && b && *a == *b;
}

}  // namespace pellora::webview
