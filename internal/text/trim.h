#pragma once
// Blanks cut from both ends of a text. Callers name the blanks they mean:
// an environment value drops line ends a shell left, a remembered secret
// only spaces and tabs, so that a value ending in another control byte
// still counts as written.
#include <string_view>

namespace pellora::text {

// What the C locale's isspace() calls white space.
inline constexpr std::string_view kAsciiSpace = " \t\n\v\f\r";
// Spaces, tabs and line ends.
inline constexpr std::string_view kSpaceAndLineEnds = " \t\r\n";
// Spaces and tabs only.
inline constexpr std::string_view kSpaceAndTab = " \t";

// `s` without the bytes of `blanks` at either end; a view into `s`.
inline std::string_view Trim(std::string_view s, std::string_view blanks = kAsciiSpace) {
  const size_t first = s.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

}  // namespace pellora::text
