/*
 * Builds https addresses; BuildUrl escapes the query through QueryEscape but copies host and path
 * as they are, so those have to be URL-ready.
 */
#include "internal/https/https_client.h"

namespace pellora::https {

std::string QueryEscape(std::string_view value) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size() * 3);
  // Unsigned, so that bytes from 80 up give a valid index below: C3 becomes %C3 through digits 12
  // and 3.
  for (unsigned char c : value) {
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '_' || c == '.' || c == '~';
    if (unreserved) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string BuildUrl(std::string_view host, std::string_view path, const Query& query) {
  std::string url = "https://";
  url += host;
  url += path;
  // Turns into "&" after the first pair.
  char sep = '?';
  for (const auto& [key, value] : query) {
    url += sep;
    url += QueryEscape(key);
    url += '=';
    url += QueryEscape(value);
    sep = '&';
  }
  return url;
}

}  // namespace pellora::https
