#include "internal/json/parser_message.h"

namespace pellora::json {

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

}  // namespace pellora::json
