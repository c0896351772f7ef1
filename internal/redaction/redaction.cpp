#include "internal/redaction/redaction.h"

#include <algorithm>

#include "internal/redaction/encoded_match.h"

namespace pellora::redaction {

std::string RedactSecrets(std::string_view text, const std::vector<std::string>& secrets) {
  std::string out;
  std::size_t copied = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t longest = 0;
    for (const auto& s : secrets) longest = std::max(longest, EncodedMatchLength(text, pos, s));
    if (longest == 0) {
      ++pos;
      continue;
    }
    if (out.empty()) out.reserve(text.size());
    out.append(text.substr(copied, pos - copied));
    out.append(kRedacted);
    pos += longest;
    copied = pos;
  }
  if (copied == 0) return std::string(text);
  out.append(text.substr(copied));
  return out;
}

}  // namespace pellora::redaction
