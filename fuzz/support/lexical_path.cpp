/*
 * Resolves entry names purely as text, without asking the file system, and collects the
 * directories a path implies.
 */
#include "fuzz/support/lexical_path.h"

#include <vector>

namespace pellora::fuzz {

std::optional<std::string> CleanRelative(std::string_view name) {
  std::vector<std::string_view> parts;
  size_t pos = 0;
  while (pos <= name.size()) {
    size_t slash = name.find('/', pos);
    if (slash == std::string_view::npos) slash = name.size();
    std::string_view part = name.substr(pos, slash - pos);
    pos = slash + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // Climbing is judged step by step: "a/../../b" fails at its second "..", when no part is
      // left to drop.
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string out;
  for (std::string_view p : parts) {
    if (!out.empty()) out += '/';
    out += p;
  }
  return out;
}

void AddWithParents(const std::string& rel, std::set<std::string>& paths) {
  if (rel.empty()) return;
  paths.insert(rel);
  // For "a/b/c" this adds "a" and then "a/b".
  for (size_t slash = rel.find('/'); slash != std::string::npos; slash = rel.find('/', slash + 1))
    paths.insert(rel.substr(0, slash));
}

}  // namespace pellora::fuzz
