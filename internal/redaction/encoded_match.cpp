#include "internal/redaction/encoded_match.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace pellora::redaction {
namespace {

// The value of `digits` hex digits (either case) at `at`, or -1.
long HexAt(std::string_view text, std::size_t at, std::size_t digits) {
  if (at + digits > text.size()) return -1;
  const char* first = text.data() + at;
  for (std::size_t i = 0; i < digits; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(first[i]))) return -1;
  long v = 0;
  std::from_chars(first, first + digits, v, 16);
  return v;
}

std::string Utf8(unsigned long cp) {
  std::string out;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xc0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xe0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else if (cp < 0x110000) {
    out += static_cast<char>(0xf0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  }
  return out;
}

// One spelling found at a place: the bytes it stands for and its length.
struct Unit {
  std::string bytes;
  std::size_t length;
};

// "\uXXXX", a surrogate pair as two of them, or "\xHH" (script literals).
void ScriptEscape(std::string_view text, std::size_t at, std::vector<Unit>& out) {
  if (at + 1 >= text.size()) return;
  const char c = text[at + 1];
  static constexpr std::pair<char, char> kShort[] = {{'"', '"'},  {'\\', '\\'}, {'/', '/'},  {'\'', '\''},
                                                     {'b', '\b'}, {'f', '\f'},  {'n', '\n'}, {'r', '\r'},
                                                     {'t', '\t'}};
  for (auto [name, value] : kShort)
    if (c == name) out.push_back({std::string(1, value), 2});
  if (c == 'x') {
    if (long v = HexAt(text, at + 2, 2); v >= 0) out.push_back({Utf8(static_cast<unsigned long>(v)), 4});
  }
  if (c != 'u') return;
  long v = HexAt(text, at + 2, 4);
  if (v < 0) return;
  if (v >= 0xd800 && v <= 0xdbff && at + 8 <= text.size() && text.substr(at + 6, 2) == "\\u") {
    long low = HexAt(text, at + 8, 4);
    if (low >= 0xdc00 && low <= 0xdfff) {
      out.push_back({Utf8(0x10000 + ((static_cast<unsigned long>(v) - 0xd800) << 10) +
                          (static_cast<unsigned long>(low) - 0xdc00)),
                     12});
      return;
    }
  }
  if (v < 0xd800 || v > 0xdfff) out.push_back({Utf8(static_cast<unsigned long>(v)), 6});
}

// "&amp;" and the other four names, "&#NN;", "&#xHH;".
void HtmlEscape(std::string_view text, std::size_t at, std::vector<Unit>& out) {
  static constexpr std::pair<std::string_view, char> kNamed[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  for (auto [name, value] : kNamed)
    if (text.substr(at, name.size()) == name) out.push_back({std::string(1, value), name.size()});
  if (text.substr(at, 2) != "&#") return;
  std::size_t i = at + 2;
  const bool hex = i < text.size() && (text[i] == 'x' || text[i] == 'X');
  if (hex) ++i;
  unsigned long cp = 0;
  const std::size_t first = i;
  for (; i < text.size() && i - first < 8; ++i) {
    const long d = HexAt(text, i, 1);
    if (d < 0 || (!hex && d > 9)) break;
    cp = cp * (hex ? 16 : 10) + static_cast<unsigned long>(d);
  }
  if (i == first || i >= text.size() || text[i] != ';') return;
  if (cp < 0xd800 || (cp > 0xdfff && cp < 0x110000)) out.push_back({Utf8(cp), i + 1 - at});
}

// Every spelling that starts at `at`.
void UnitsAt(std::string_view text, std::size_t at, std::vector<Unit>& out) {
  out.clear();
  const char c = text[at];
  out.push_back({std::string(1, c), 1});
  // A form-decoded '+' and a form-encoded blank.
  if (c == ' ') out.push_back({"+", 1});
  if (c == '+') out.push_back({" ", 1});
  if (c == '%') {
    if (long v = HexAt(text, at + 1, 2); v >= 0) out.push_back({std::string(1, static_cast<char>(v)), 3});
  }
  if (c == '\\') ScriptEscape(text, at, out);
  if (c == '&') HtmlEscape(text, at, out);
}

bool CanStart(char c, char first) {
  return c == first || c == '%' || c == '\\' || c == '&' || (c == '+' && first == ' ') || (c == ' ' && first == '+');
}

}  // namespace

std::size_t EncodedMatchLength(std::string_view text, std::size_t at, std::string_view secret) {
  if (secret.empty() || at >= text.size() || !CanStart(text[at], secret[0])) return 0;
  // Depth-first over (bytes of the secret matched, place in the text); a
  // place reached twice with the same progress is not explored again.
  std::vector<std::pair<std::size_t, std::size_t>> todo{{0, at}};
  std::unordered_set<std::uint64_t> seen;
  std::vector<Unit> units;
  std::size_t best = 0;
  while (!todo.empty()) {
    auto [matched, place] = todo.back();
    todo.pop_back();
    if (matched == secret.size()) {
      best = std::max(best, place - at);
      continue;
    }
    if (place >= text.size()) continue;
    UnitsAt(text, place, units);
    for (const Unit& u : units) {
      if (secret.substr(matched, u.bytes.size()) != u.bytes) continue;
      const std::size_t next = matched + u.bytes.size();
      const std::size_t to = place + u.length;
      if (units.size() > 1 && !seen.insert((static_cast<std::uint64_t>(next) << 32) ^ to).second) continue;
      todo.emplace_back(next, to);
    }
  }
  return best;
}

}  // namespace pellora::redaction
