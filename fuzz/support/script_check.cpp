#include "fuzz/support/script_check.h"

#include <cstdint>

namespace pellora::fuzz {
namespace {

// Writes one to four bytes depending on the size of the code point: 0xE9 becomes C3 A9.
void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::optional<uint32_t> Hex4(std::string_view s, size_t at) {
  // Fewer than four characters left is a failure, so a caller may pass a position at the very end.
  if (at + 4 > s.size()) return std::nullopt;
  uint32_t v = 0;
  for (size_t i = at; i < at + 4; ++i) {
    char c = s[i];
    v <<= 4;
    if (c >= '0' && c <= '9') v |= static_cast<uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'f') v |= static_cast<uint32_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') v |= static_cast<uint32_t>(c - 'A' + 10);
    else return std::nullopt;
  }
  return v;
}

}  // namespace

std::optional<std::string> SingleStringCall(std::string_view script, std::string_view function) {
  std::string head = std::string(function) + "('";
  // The match is exact: a space before the parenthesis or a double quote is refused.
  if (script.substr(0, head.size()) != head) return std::nullopt;
  std::string value;
  size_t i = head.size();
  for (;;) {
    if (i >= script.size()) return std::nullopt;
    char c = script[i];
    if (c == '\'') break;
    if (c == '\n' || c == '\r') return std::nullopt;  // a raw line end ends the script's string
    if (c != '\\') {
      value += c;
      ++i;
      continue;
    }
    if (i + 1 >= script.size()) return std::nullopt;
    char e = script[i + 1];
    i += 2;
    switch (e) {
      case '\'': value += '\''; break;
      case '"': value += '"'; break;
      case '\\': value += '\\'; break;
      case '/': value += '/'; break;
      case 'b': value += '\b'; break;
      case 'f': value += '\f'; break;
      case 'n': value += '\n'; break;
      case 'r': value += '\r'; break;
      case 't': value += '\t'; break;
      case 'u': {
        auto cp = Hex4(script, i);
        if (!cp) return std::nullopt;
        i += 4;
        if (*cp >= 0xD800 && *cp < 0xDC00) {
          if (script.substr(i, 2) != "\\u") return std::nullopt;
          auto low = Hex4(script, i + 2);
          if (!low || *low < 0xDC00 || *low >= 0xE000) return std::nullopt;
          i += 6;
          *cp = 0x10000 + ((*cp - 0xD800) << 10) + (*low - 0xDC00);
        }
        AppendUtf8(value, *cp);
        break;
      }
      default:
        return std::nullopt;
    }
  }
  // `i` still stands on the closing quote, so the rest must be exactly these two characters; even
  // a final semicolon is refused.
  if (script.substr(i) != "')") return std::nullopt;
  return value;
}

bool ValidUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The leading bits give the sequence length; 0 marks a continuation byte or a value from 0xF8
    // up, neither of which can start a character.
    size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    uint32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    for (size_t k = 1; k < n; ++k) {
      unsigned char d = static_cast<unsigned char>(s[i + k]);
      if ((d >> 6) != 0x2) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    // Refuses values written in more bytes than they need (C0 80 decodes to 0), values above
    // 0x10FFFF, and surrogates.
    if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp < 0xE000))
      return false;
    i += n;
  }
  return true;
}

}  // namespace pellora::fuzz
