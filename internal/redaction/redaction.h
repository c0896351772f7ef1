#pragma once
// Keeping secrets (the customer's token, session keys, the session token)
// out of log and console text.
#include <string>
#include <string_view>
#include <vector>

namespace pellora::redaction {

inline constexpr std::string_view kRedacted = "[REDACTED]";

// `text` with every occurrence of each non-empty secret replaced by
// "[REDACTED]" (leftmost first; at one position the longest spelling wins).
// A secret is found in any spelling that EncodedMatchLength knows: raw,
// percent-encoded, JSON-, script- or HTML-escaped.
std::string RedactSecrets(std::string_view text, const std::vector<std::string>& secrets);

}  // namespace pellora::redaction
