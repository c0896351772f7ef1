#pragma once
// Repairing text before it is stored as JSON: a JSON reader refuses the whole
// document for one malformed byte, so a stored record must be valid UTF-8.
#include <string>
#include <string_view>

namespace pellora {

// `s` with every byte that does not start a well-formed UTF-8 sequence
// (overlong forms, surrogates and values past U+10FFFF included) replaced by
// U+FFFD. Valid text comes back unchanged.
std::string ToValidUtf8(std::string_view s);

// Whether `s` is well-formed UTF-8.
bool IsValidUtf8(std::string_view s);

}  // namespace pellora
