#include "launcher/agent/announced_size.h"

#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

namespace pellora::agent {
namespace {

// Longer pieces without a line end are no output of either tool.
constexpr size_t kMaxLine = 4096;

std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    size_t start = i;
    while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

bool AllDigits(std::string_view s) {
  if (s.empty() || s.size() > 18) return false;
  for (char c : s)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// curl's size column: bytes, or a number with k, M, G, T or P (powers of 1024).
long long CurlSize(std::string_view s) {
  if (AllDigits(s)) return std::stoll(std::string(s));
  if (s.size() < 2) return -1;
  const std::string units = "kMGTP";
  size_t unit = units.find(s.back());
  if (unit == std::string::npos) return -1;
  std::string number(s.substr(0, s.size() - 1));
  for (char c : number)
    if (!std::isdigit(static_cast<unsigned char>(c)) && c != '.') return -1;
  double value = std::strtod(number.c_str(), nullptr);
  for (size_t i = 0; i <= unit; ++i) value *= 1024;
  return static_cast<long long>(value);
}

}  // namespace

void AnnouncedSize::Feed(std::string_view output) {
  for (char c : output) {
    if (c == '\n' || c == '\r') {
      Line(pending_);
      pending_.clear();
    } else if (pending_.size() < kMaxLine) {
      pending_.push_back(c);
    }
  }
}

void AnnouncedSize::Line(std::string_view line) {
  std::vector<std::string_view> w = Words(line);
  // wget: "Length: 1234567 (1.2M) [application/gzip]"; "Length: unspecified" gives none.
  if (w.size() >= 2 && w[0] == "Length:") {
    if (AllDigits(w[1])) bytes_ = std::stoll(std::string(w[1]));
    return;
  }
  // curl: "% Total % Received % Xferd Average-Speed ... Current": twelve
  // columns, the first a percentage, the second the total (0 while unknown).
  if (w.size() == 12 && AllDigits(w[0])) {
    long long total = CurlSize(w[1]);
    if (total > 0) bytes_ = total;
  }
}

}  // namespace pellora::agent
