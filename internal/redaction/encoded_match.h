#pragma once
// Finding a secret in text that may carry it escaped: percent-encoded (either
// hex case, '+' for a blank), JSON- or script-escaped, or HTML-escaped, each
// character on its own, so mixed spellings are found too.
#include <cstddef>
#include <string_view>

namespace pellora::redaction {

// The length of the text at `at` that spells `secret` (the longest such
// spelling), or 0 when none starts there. An empty secret never matches.
std::size_t EncodedMatchLength(std::string_view text, std::size_t at, std::string_view secret);

}  // namespace pellora::redaction
