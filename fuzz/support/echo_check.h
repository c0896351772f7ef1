#pragma once
// Messages built from a parser's error must not quote the input when the
// input may carry a secret (a session key, a token).
#include <string_view>

namespace pellora::fuzz {

// Aborts when `message` contains any run of `window` letters and digits
// taken from `input`: a piece of a key or token would look like that.
void ExpectNoInputEcho(std::string_view input, std::string_view message, std::string_view what,
                       size_t window = 12);

}  // namespace pellora::fuzz
