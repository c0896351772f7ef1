/*
 * Turns version text into lists of numbers and orders them; ParseLeadingVersion only cuts the text
 * down to its numeric prefix and leaves the checking to ParseDottedVersion.
 */
#include "internal/packagesig/dotted_version.h"

namespace pellora::packagesig {

std::optional<DottedVersion> ParseDottedVersion(std::string_view text) {
  DottedVersion parts;
  size_t pos = 0;
  for (;;) {
    size_t dot = text.find('.', pos);
    std::string_view part = text.substr(pos, dot == std::string_view::npos ? std::string_view::npos : dot - pos);
    // At most 18 digits keep `value` below 10^18, so the sum below can't overflow. The empty test
    // refuses "", "1..2" and "1.".
    if (part.empty() || part.size() > 18) return std::nullopt;
    unsigned long long value = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    parts.push_back(value);
    if (dot == std::string_view::npos) return parts;
    pos = dot + 1;
  }
}

std::optional<DottedVersion> ParseLeadingVersion(std::string_view text) {
  std::string_view lead = text.substr(0, text.find_first_not_of("0123456789."));
  // A double dot ends the prefix: "7.2..1" is cut to "7.2" and still parses.
  lead = lead.substr(0, lead.find(".."));
  while (!lead.empty() && lead.back() == '.') lead.remove_suffix(1);
  if (lead.empty() || lead.front() == '.') return std::nullopt;
  return ParseDottedVersion(lead);
}

int CompareVersions(const DottedVersion& a, const DottedVersion& b) {
  for (size_t i = 0; i < a.size() || i < b.size(); ++i) {
    unsigned long long x = i < a.size() ? a[i] : 0;
    unsigned long long y = i < b.size() ? b[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

}  // namespace pellora::packagesig
