/*
 * Wraps OpenSSL's block base64 functions: decoding checks length, alphabet and padding itself
 * before the call and trims the result after it, while encoding cuts off the terminator OpenSSL
 * adds.
 */
#include "internal/packagesig/base64_text.h"

#include <openssl/evp.h>

#include <limits>

namespace pellora::packagesig {
namespace {

bool IsBase64Char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

}  // namespace

std::optional<std::string> DecodeBase64(std::string_view text) {
  // EVP_DecodeBlock skips blanks and ignores what padding means, so the
  // form is checked here and the padding's bytes taken off afterwards.
  if (text.size() % 4 != 0 || text.size() > static_cast<size_t>(std::numeric_limits<int>::max()))
    return std::nullopt;
  // At most two trailing "=" count as padding; a third stays in the checked range and fails the
  // alphabet test.
  size_t pad = 0;
  while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
  for (size_t i = 0; i < text.size() - pad; ++i)
    if (!IsBase64Char(text[i])) return std::nullopt;
  // Four characters fill three bytes, padding included: "QQ==" has pad 2, decodes to three bytes
  // and is cut to the single byte "A".
  std::string out(text.size() / 4 * 3, '\0');
  if (text.empty()) return out;
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0 || static_cast<size_t>(n) != out.size()) return std::nullopt;
  out.resize(out.size() - pad);
  return out;
}

std::string EncodeBase64(std::string_view bytes) {
  // Room for the NUL that EVP_EncodeBlock writes but does not count: 4 bytes need 8 + 1, and n is
  // 8.
  std::string out((bytes.size() + 2) / 3 * 4 + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

}  // namespace pellora::packagesig
