/*
 * Checks and resolves addresses purely as text. The fetch runner passes a Location through
 * ResolveRedirect first and IsHttpsUrl second, so a scheme named by the server is kept here and
 * refused there if it is not https.
 */
#include "launcher/agent/fetch_address.h"

#include <cctype>
#include <string_view>

namespace pellora::agent {
namespace {

// Length of "scheme:" at the start of `ref`, 0 when it has none.
size_t SchemeLength(const std::string& ref) {
  if (ref.empty() || !std::isalpha(static_cast<unsigned char>(ref[0]))) return 0;
  for (size_t i = 1; i < ref.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(ref[i]);
    if (c == ':') return i + 1;
    // A slash ends the search, so the colon in "a/b:c" makes no scheme.
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return 0;
  }
  return 0;
}

std::string WithoutQuery(const std::string& url) { return url.substr(0, url.find_first_of("?#")); }

// "scheme://authority" of an absolute address.
std::string Origin(const std::string& url) {
  size_t start = url.find("://");
  if (start == std::string::npos) return url;
  size_t end = url.find_first_of("/?#", start + 3);
  return url.substr(0, end);
}

}  // namespace

bool IsHttpsUrl(const std::string& url) {
  constexpr std::string_view scheme = "https://";
  if (url.size() <= scheme.size()) return false;
  for (size_t i = 0; i < scheme.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return false;
  return url[scheme.size()] != '/';
}

std::string ResolveRedirect(const std::string& base, const std::string& location) {
  size_t first = location.find_first_not_of(" \t");
  size_t last = location.find_last_not_of(" \t\r");
  if (first == std::string::npos) return base;
  const std::string ref = location.substr(first, last - first + 1);
  if (SchemeLength(ref) > 0) return ref;
  // Tested before the single slash, which would otherwise take "//host/x" for a path on the old
  // host.
  if (ref.rfind("//", 0) == 0) return base.substr(0, SchemeLength(base)) + ref;
  if (ref[0] == '/') return Origin(base) + ref;
  const std::string path = WithoutQuery(base);
  if (ref[0] == '?' || ref[0] == '#') return path + ref;
  const std::string origin = Origin(path);
  if (path.size() <= origin.size()) return origin + "/" + ref;
  return path.substr(0, path.rfind('/') + 1) + ref;
}

std::string AddressForMessages(const std::string& url) { return WithoutQuery(url); }

}  // namespace pellora::agent
