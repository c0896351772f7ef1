#pragma once
// Writing text values into scripts evaluated in the page.
#include <string>
#include <string_view>

namespace pellora::bridge {

// The value as a single-quoted script string: escaped as in a JSON string
// (backslash, double quote, control characters; U+2028 and U+2029 too, which
// older engines read as line ends), every single quote escaped as well, all
// other characters unchanged.
std::string ScriptStringLiteral(std::string_view value);

}  // namespace pellora::bridge
