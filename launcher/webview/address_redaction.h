#pragma once
// Addresses as log lines show them: the customer's token never appears.
#include <string>
#include <string_view>

namespace pellora::webview {

// `url` with the value of every "pellora_token" query member replaced by
// "[REDACTED]"; everything else stays as it came.
std::string RedactToken(std::string_view url);

}  // namespace pellora::webview
