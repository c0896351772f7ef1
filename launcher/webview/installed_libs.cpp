#include "launcher/webview/installed_libs.h"

#include <dirent.h>
#include <fnmatch.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <set>
#include <system_error>

#include "internal/fd/unique_dir.h"
#include "internal/lexicalpath/lexical_path.h"

namespace pellora::webview {
namespace {

constexpr const char* kWebKitPrefix = "libwebkit2gtk";
constexpr const char* kJscPrefix = "libjavascriptcoregtk";

// Names in `dir` (that one directory only) matching the shell pattern, in
// ascending byte order. A missing or unreadable directory has no matches.
std::vector<std::string> Glob(const std::string& dir, const std::string& pattern) {
  std::vector<std::string> names;
  UniqueDir d(::opendir(dir.c_str()));
  if (!d) return names;
  while (dirent* e = ::readdir(d.get())) {
    if (e->d_name[0] == '.' && pattern[0] != '.') continue;
    if (::fnmatch(pattern.c_str(), e->d_name, FNM_PERIOD) == 0) names.emplace_back(e->d_name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string JoinPath(std::string dir, const std::string& name) {
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir == "/" ? dir + name : dir + "/" + name;
}

// "/usr/lib/x" → "[ usr lib x]": the path's parts, the empty one before the
// leading "/" included.
std::string BracketedParts(const std::string& path) {
  std::string out = "[";
  size_t start = 0;
  while (true) {
    size_t slash = path.find('/', start);
    out.append(path, start, slash == std::string::npos ? std::string::npos : slash - start);
    if (slash == std::string::npos) break;
    out += ' ';
    start = slash + 1;
  }
  return out + "]";
}

// Prints the matches and returns the full paths, in order.
std::vector<std::string> Matches(const std::string& dir, const std::string& pattern, std::ostream& out) {
  std::vector<std::string> paths;
  for (const auto& name : Glob(dir, pattern)) paths.push_back(JoinPath(dir, name));
  if (paths.empty()) return paths;
  out << "Found " << paths.size() << " matches:\n";
  for (const auto& p : paths) out << " \u2192 " << BracketedParts(p) << "\n";
  return paths;
}

}  // namespace

std::string ApiVersion(const std::string& fileName, const std::string& prefix) {
  if (fileName.compare(0, prefix.size(), prefix) != 0) return "";
  size_t so = fileName.find(".so", prefix.size());
  if (so == std::string::npos) return "";
  return fileName.substr(prefix.size(), so - prefix.size());
}

const std::vector<std::string>& LibraryDirectories() {
  // The last one is where Debian and Ubuntu put the libraries; without
  // merged /usr it is not the same directory as /lib/x86_64-linux-gnu.
  static const std::vector<std::string> dirs = {"/usr/lib", "/usr/lib64",           "/usr/local/lib",
                                                "/lib",     "/lib64",               "/lib/x86_64-linux-gnu/",
                                                "/usr/lib/x86_64-linux-gnu"};
  return dirs;
}

InstalledLibs CheckForInstalledLibs(const std::vector<std::string>& directories, std::ostream& out) {
  InstalledLibs libs;
  std::vector<std::string> jscFound;  // every JavaScriptCore match, in search order
  // With merged /usr several names lead to one directory: it is listed once.
  std::set<std::string> searched;
  for (const auto& dir : directories) {
    std::error_code ec;
    const std::filesystem::path real = std::filesystem::canonical(dir, ec);
    if (!ec && !searched.insert(real.string()).second) continue;
    for (const auto& p : Matches(dir, std::string(kWebKitPrefix) + "*.so*", out)) libs.webkit = lexicalpath::BaseName(p);
    for (const auto& p : Matches(dir, std::string(kJscPrefix) + "*.so*", out)) jscFound.push_back(lexicalpath::BaseName(p));
  }
  // The WebKitGTK choice decides the API version; a JavaScriptCore of another
  // version is never opened beside it.
  if (!libs.webkit.empty()) {
    const std::string version = ApiVersion(libs.webkit, kWebKitPrefix);
    for (const auto& name : jscFound)
      if (ApiVersion(name, kJscPrefix) == version) libs.javascriptCore = name;
  }
  return libs;
}

InstalledLibs CheckForInstalledLibs() { return CheckForInstalledLibs(LibraryDirectories(), std::cout); }

}  // namespace pellora::webview
