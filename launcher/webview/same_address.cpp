/*
 * Compares two addresses after undoing percent-encoding. When either has an http or https origin,
 * both must have the same one and the decoded remainders must match; otherwise, as with file
 * addresses, the whole decoded texts are compared.
 */
#include "launcher/webview/same_address.h"

#include <string>

#include "launcher/webview/page_origin.h"

namespace pellora::webview {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string PercentDecoded(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // An escape needs two hex digits after the sign. "%20" becomes 2 * 16 + 0 = 32, a blank, while
    // "%zz" or a "%" at the end is kept as written.
    const int hi = s[i] == '%' && i + 2 < s.size() ? HexValue(s[i + 1]) : -1;
    const int lo = hi >= 0 ? HexValue(s[i + 2]) : -1;
    if (lo >= 0) {
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// What follows the authority of an absolute address: path, query, fragment.
std::string_view AfterAuthority(std::string_view url) {
  // Relies on "://" being present, which holds because SameAddress calls this only when both
  // addresses have an origin.
  const size_t scheme = url.find("://");
  const size_t end = url.find_first_of("/?#", scheme + 3);
  return end == std::string_view::npos ? std::string_view() : url.substr(end);
}

}  // namespace

bool SameAddress(std::string_view a, std::string_view b) {
  const auto originA = OriginOf(a);
  const auto originB = OriginOf(b);
  if (originA || originB) {
    return originA && originB && *originA == *originB &&
           PercentDecoded(AfterAuthority(a)) == PercentDecoded(AfterAuthority(b));
  }
  return PercentDecoded(a) == PercentDecoded(b);
}

}  // namespace pellora::webview
