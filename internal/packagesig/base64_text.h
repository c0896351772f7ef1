#pragma once
// Standard base64 (RFC 4648 alphabet, "=" padding), strictly: no blanks or
// line breaks, no missing padding.
#include <optional>
#include <string>
#include <string_view>

namespace pellora::packagesig {

std::optional<std::string> DecodeBase64(std::string_view text);
std::string EncodeBase64(std::string_view bytes);

}  // namespace pellora::packagesig
