#include "Upgrader/path_text.h"

#include <vector>

namespace pellora::upgrader {

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  size_t at = 0;
  while (at <= path.size()) {
    size_t next = path.find('/', at);
    if (next == std::string_view::npos) next = path.size();
    std::string_view part = path.substr(at, next - at);
    at = next + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  return out.empty() ? "." : out;
}

std::string JoinPath(std::string_view a, std::string_view b) {
  if (a.empty()) return CleanPath(b);
  std::string joined(a);
  joined += '/';
  joined += b;
  return CleanPath(joined);
}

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

bool RelativeInside(std::string_view root, std::string_view path, std::string& relative) {
  std::string r = CleanPath(root);
  const std::string p = CleanPath(path);
  if (r == ".") {
    if (p == "." || p == ".." || p.rfind("../", 0) == 0 || p.front() == '/') return false;
    relative = p;
    return true;
  }
  if (r != "/") r += '/';
  if (p.size() <= r.size() || p.compare(0, r.size(), r) != 0) return false;
  relative = p.substr(r.size());
  return true;
}

}  // namespace pellora::upgrader
