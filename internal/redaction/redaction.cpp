/*
 * Masks secrets in one left-to-right pass over the original text, so inserted markers are not
 * searched again.
 */
#include "internal/redaction/redaction.h"

namespace pellora::redaction {

std::string RedactSecrets(std::string_view text, const std::vector<std::string>& secrets) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    size_t best = std::string_view::npos, bestLen = 0;
    for (const auto& s : secrets) {
      // An empty secret would match at pos with length 0, and the loop would not advance.
      if (s.empty()) continue;
      size_t at = text.find(s, pos);
      if (at == std::string_view::npos) continue;
      // For "ab" and "abc" in "xabcd" both match at 1; the longer wins, giving "x[REDACTED]d".
      if (at < best || (at == best && s.size() > bestLen)) best = at, bestLen = s.size();
    }
    if (best == std::string_view::npos) break;
    out.append(text.substr(pos, best - pos));
    out.append(kRedacted);
    pos = best + bestLen;
  }
  out.append(text.substr(pos));
  return out;
}

}  // namespace pellora::redaction
