#pragma once
// Fuzz inputs are short; nesting that breaks recursive code is not. In a
// target's text, the byte 0xFF (never part of UTF-8) followed by a count
// byte N, a length byte L (1 to 16) and L bytes stands for those L bytes
// repeated N × 1024 times: "\xFF\xC4\x01[" is 200704 "[", and
// "\xFF\xC4\x04{\"\":" as many nested object openings.
#include <string>
#include <string_view>

namespace pellora::fuzz {

inline constexpr unsigned char kRunMarker = 0xFF;
inline constexpr size_t kRunUnit = 1024;
inline constexpr size_t kMaxRunLength = 16;
// Past this the rest of the input stays as it is: as much as a service
// answer may hold, enough for 200000 levels of arrays or objects.
inline constexpr size_t kMaxExpandedBytes = 1u << 20;

std::string ExpandRuns(std::string_view in);

}  // namespace pellora::fuzz
