/*
 * Turns an archive entry's name into a cleaned path below the unpacking root.
 */
#include "Upgrader/path_text.h"


namespace pellora::upgrader {

std::optional<std::string> EntryPath(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return std::nullopt;
  while (!name.empty() && name.front() == '/') name.remove_prefix(1);
  std::string relative = CleanPath(name);
  // "a/../../b" cleans to "../b" and is refused; "..a/b" is an ordinary name.
  if (relative == "." || relative == ".." || relative.rfind("../", 0) == 0) return std::nullopt;
  return relative;
}

}  // namespace pellora::upgrader
