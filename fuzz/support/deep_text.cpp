/*
 * Expands repeat markers in one pass over the input. The output is not scanned again, so a marker
 * byte inside a repeated unit stays literal.
 */
#include "fuzz/support/deep_text.h"

namespace pellora::fuzz {

std::string ExpandRuns(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    if (static_cast<unsigned char>(in[i]) != kRunMarker || i + 3 >= in.size()) {
      out += in[i];
      continue;
    }
    const size_t count = static_cast<unsigned char>(in[i + 1]) * kRunUnit;
    const size_t length = static_cast<unsigned char>(in[i + 2]);
    if (length == 0 || length > kMaxRunLength || i + 3 + length > in.size() ||
        out.size() + count * length > kMaxExpandedBytes) {
      out += in[i];
      continue;
    }
    const std::string_view unit = in.substr(i + 3, length);
    for (size_t k = 0; k < count; ++k) out += unit;
    // Marker, count, length and unit take 3 + length bytes; the loop's ++i adds the last one.
    i += 2 + length;
  }
  return out;
}

}  // namespace pellora::fuzz
