#pragma once
// Origins (scheme, host and port) of addresses, which decide which page may
// talk to the launcher (page_trust.h).
#include <optional>
#include <string>
#include <string_view>

namespace pellora::webview {

struct Origin {
  std::string scheme;  // lower case
  std::string host;    // lower case, brackets of an IPv6 literal kept
  int port = 0;        // the scheme's default port when the address has none
  bool operator==(const Origin&) const = default;
};

// The origin of an absolute http or https address; nullopt for anything else
// (file:, about:, data:, a relative or malformed address).
std::optional<Origin> OriginOf(std::string_view url);

// True when `current` (the view's address now) has the origin of `mainPage`.
bool IsTrustedPage(std::string_view current, std::string_view mainPage);

}  // namespace pellora::webview
