/*
 * Splits and compares paths purely as text, leaving normalisation to CleanPath.
 */
#include "Upgrader/path_text.h"

#include <vector>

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
  // The slash stays in the part handed on, so the parent of "/bin" is "/" and not an empty path.
  return CleanPath(path.substr(0, slash + 1));
}

bool RelativeInside(std::string_view root, std::string_view path, std::string& relative) {
  std::string r = CleanPath(root);
  const std::string p = CleanPath(path);
  if (r == ".") {
    if (p == "." || p == ".." || p.rfind("../", 0) == 0 || p.front() == '/') return false;
    relative = p;
    return true;
  }
  // The added slash makes the prefix end at a whole element: "/opt/app" does not contain
  // "/opt/application".
  if (r != "/") r += '/';
  if (p.size() <= r.size() || p.compare(0, r.size(), r) != 0) return false;
  relative = p.substr(r.size());
  return true;
}

}  // namespace pellora::upgrader
