#include "Upgrader/properties_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

#include "Upgrader/os_error.h"

namespace pellora::upgrader {
namespace {

constexpr std::string_view kSection = "[version]";
constexpr std::string_view kKey = "PELLORA_VERSION=";

struct FileCloser {
  void operator()(FILE* f) const { fclose(f); }
};

std::string_view Trim(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  const size_t first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

// Reads one line without its line feed; false at the end of the file.
Result<bool> ReadLine(FILE* f, std::string& line) {
  line.clear();
  int c;
  while ((c = getc(f)) != EOF) {
    if (c == '\n') return true;
    if (line.size() >= kMaxPropertiesLine) return Error("line longer than 65535 bytes");
    line.push_back(char(c));
  }
  if (ferror(f)) return Error(std::strerror(errno));
  return !line.empty();
}

}  // namespace

Result<std::string> getPelloraVersion(const std::string& filepath) {
  std::unique_ptr<FILE, FileCloser> f(fopen(filepath.c_str(), "re"));
  if (!f) return Error::Wrap("failed to open properties file", OsError("open", filepath, errno));

  bool inSection = false;
  std::string raw;
  for (;;) {
    Result<bool> more = ReadLine(f.get(), raw);
    if (!more) return Error::Wrap("error reading properties file", more.error());
    if (!*more) break;
    std::string_view line(raw);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = Trim(line);
    if (line.empty() || line.substr(0, 2) == "//") continue;
    if (line == kSection) {
      inSection = true;
      continue;
    }
    if (!inSection || line.substr(0, kKey.size()) != kKey) continue;
    // The value ends at the next "=": "1.2.0=x" is version 1.2.0.
    std::string_view value = line.substr(kKey.size());
    value = value.substr(0, value.find('='));
    std::string version(value);
    std::printf("Found Pellora version: %s\n", version.c_str());
    std::fflush(stdout);
    return version;
  }
  return Error("PELLORA_VERSION not found in properties file");
}

}  // namespace pellora::upgrader
