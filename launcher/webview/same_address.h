#pragma once
// Whether two addresses name the same page, however each is spelled: the web
// engine hands addresses back percent-encoded ("h%209", "hj%C3%B6rg") where
// the launcher built them from the raw path.
#include <string_view>

namespace pellora::webview {

// True when both addresses decode to the same text; for http and https the
// origins compare as origins (case of scheme and host, default port) and the
// rest decoded.
bool SameAddress(std::string_view a, std::string_view b);

}  // namespace pellora::webview
