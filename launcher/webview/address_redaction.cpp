#include "launcher/webview/address_redaction.h"

#include <cctype>

namespace pellora::webview {
namespace {

// Percent-decodes a member name so that an escaped spelling of the name is
// redacted too.
std::string DecodeName(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) && std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else if (s[i] == '+') {
      out += ' ';
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

std::string RedactToken(std::string_view url) {
  const size_t q = url.find('?');
  if (q == std::string_view::npos) return std::string(url);
  const size_t hash = url.find('#', q);
  const size_t end = hash == std::string_view::npos ? url.size() : hash;

  std::string out(url.substr(0, q + 1));
  size_t pos = q + 1;
  while (pos <= end) {
    size_t amp = url.find('&', pos);
    if (amp == std::string_view::npos || amp > end) amp = end;
    std::string_view member = url.substr(pos, amp - pos);
    const size_t eq = member.find('=');
    if (eq != std::string_view::npos && DecodeName(member.substr(0, eq)) == "pellora_token") {
      out.append(member.substr(0, eq + 1));
      out += "[REDACTED]";
    } else {
      out.append(member);
    }
    if (amp == end) break;
    out += '&';
    pos = amp + 1;
  }
  out.append(url.substr(end));
  return out;
}

}  // namespace pellora::webview
