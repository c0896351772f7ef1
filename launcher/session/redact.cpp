#include "launcher/session/redact.h"

namespace pellora::session {

std::string RedactSecrets(std::string_view text, const std::vector<std::string>& secrets) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    size_t best = std::string_view::npos, bestLen = 0;
    for (const auto& s : secrets) {
      if (s.empty()) continue;
      size_t at = text.find(s, pos);
      if (at == std::string_view::npos) continue;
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

namespace {

// A number too large for a double comes back quoted whole ("number overflow
// parsing '<number>'"), and a numeric session key is such a number.
std::string WithoutNumberEcho(std::string_view message) {
  constexpr std::string_view kOverflow = "number overflow parsing '";
  size_t start = message.find(kOverflow);
  if (start == std::string_view::npos) return std::string(message);
  size_t end = message.find('\'', start + kOverflow.size());
  std::string out(message.substr(0, start + kOverflow.size() - 2));
  if (end != std::string_view::npos) out.append(message.substr(end + 1));
  return out;
}

}  // namespace

std::string WithoutInputEcho(std::string_view original) {
  std::string withoutNumber = WithoutNumberEcho(original);
  std::string_view message = withoutNumber;
  constexpr std::string_view kEcho = "; last read: '";
  size_t start = message.find(kEcho);
  if (start == std::string_view::npos) return withoutNumber;
  // The quoted input runs to the end of the message, or to a closing
  // "'; expected <token>" whose token is one of the parser's fixed names. The
  // input itself may hold such text, so only an exact known ending is kept.
  static constexpr std::string_view kTokens[] = {
      "<uninitialized>", "true literal", "false literal", "null literal", "string literal",
      "number literal",  "'['",          "'{'",           "']'",          "'}'",
      "':'",             "','",          "<parse error>", "end of input", "'[', '{', or a literal",
      "unknown token"};
  constexpr std::string_view kExpected = "'; expected ";
  std::string out(message.substr(0, start));
  std::string_view rest = message.substr(start + kEcho.size());
  for (std::string_view token : kTokens) {
    if (rest.size() >= kExpected.size() + token.size() && rest.ends_with(token) &&
        rest.substr(rest.size() - token.size() - kExpected.size(), kExpected.size()) == kExpected) {
      out.append(kExpected.substr(1));
      out.append(token);
      break;
    }
  }
  return out;
}

}  // namespace pellora::session
