#include "Upgrader/path_text.h"


namespace pellora::upgrader {

std::string BaseName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return "/";
  const size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string DirName(std::string_view path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  return CleanPath(path.substr(0, slash + 1));
}

std::optional<std::string> EntryPath(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return std::nullopt;
  while (!name.empty() && name.front() == '/') name.remove_prefix(1);
  std::string relative = CleanPath(name);
  if (relative == "." || relative == ".." || relative.rfind("../", 0) == 0) return std::nullopt;
  return relative;
}

}  // namespace pellora::upgrader
