#pragma once
// Reading back what the launcher asks the page to evaluate, to see that a
// value written into a script stays one string argument and nothing more.
#include <optional>
#include <string>
#include <string_view>

namespace pellora::fuzz {

// The value of `script` when it is exactly `function` + "(" + a single-quoted
// script string + ")", decoded; nullopt when it is anything else (a quote
// that ends early, a raw line break, text after the call).
std::optional<std::string> SingleStringCall(std::string_view script, std::string_view function);

// Whether `text` is valid UTF-8 (what the web engine hands over always is).
bool ValidUtf8(std::string_view text);

}  // namespace pellora::fuzz
