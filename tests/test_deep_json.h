#pragma once
// JSON text nested far deeper than any real page or service sends, and the
// text a message shows of it.
#include <cstddef>
#include <string>

#include "internal/json/json_text.h"

namespace deep_json {

inline constexpr size_t kDepth = 200000;

// [[[...1...]]] or {"":{"":...1...}}, `depth` containers around one number.
inline std::string Arrays(size_t depth = kDepth) { return std::string(depth, '[') + "1" + std::string(depth, ']'); }
inline std::string Objects(size_t depth = kDepth) {
  std::string s;
  s.reserve(depth * 5 + 1);
  for (size_t i = 0; i < depth; ++i) s += "{\"\":";
  s += '1';
  s.append(depth, '}');
  return s;
}

// What a message shows of them: the outer levels, then the marker.
inline std::string ShownArrays() {
  const size_t d = pellora::json::kShownDepth;
  return std::string(d, '[') + std::string(pellora::json::kElided) + std::string(d, ']');
}
inline std::string ShownObjects() {
  std::string s;
  for (size_t i = 0; i < pellora::json::kShownDepth; ++i) s += "{\"\":";
  s += pellora::json::kElided;
  s.append(pellora::json::kShownDepth, '}');
  return s;
}

}  // namespace deep_json
