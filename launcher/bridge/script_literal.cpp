/*
 * Turns text into a quoted script string in one pass over its bytes, replacing those that would
 * end or break the literal.
 */
#include "launcher/bridge/script_literal.h"

#include <cstdio>

namespace pellora::bridge {

std::string ScriptStringLiteral(std::string_view value) {
  std::string out;
  out.reserve(value.size() + 2);
  out += '\'';
  for (size_t i = 0; i < value.size(); ++i) {
    // Unsigned, so that UTF-8 bytes are not negative and taken for control characters below.
    const unsigned char c = static_cast<unsigned char>(value[i]);
    switch (c) {
      // Each continue here moves the for loop on to the next byte, past the checks below.
      case '\\': out += "\\\\"; continue;
      case '"': out += "\\\""; continue;
      case '\'': out += "\\'"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      default: break;
    }
    if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
      continue;
    }
    // U+2028 and U+2029 are E2 80 A8 / E2 80 A9 in UTF-8.
    if (c == 0xE2 && i + 2 < value.size() && static_cast<unsigned char>(value[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(value[i + 2]) == 0xA8 || static_cast<unsigned char>(value[i + 2]) == 0xA9)) {
      out += static_cast<unsigned char>(value[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      // With the loop's own step this passes all three bytes.
      i += 2;
      continue;
    }
    out += static_cast<char>(c);
  }
  out += '\'';
  return out;
}

}  // namespace pellora::bridge
