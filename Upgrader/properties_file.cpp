#include "Upgrader/properties_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "internal/fd/unique_file.h"
#include "internal/files/regular_file.h"
#include "internal/result/os_error.h"
#include "internal/text/trim.h"

namespace pellora::upgrader {
namespace {

constexpr std::string_view kSection = "[version]";
constexpr std::string_view kKey = "PELLORA_VERSION=";

// Reads one line without its line feed; false at the end of the file.
// `total` counts the bytes read so far, against the file's bound.
Result<bool> ReadLine(FILE* f, std::string& line, size_t& total) {
  line.clear();
  int c;
  while ((c = getc(f)) != EOF) {
    if (++total > kMaxPropertiesFile) return Error("the file is larger than " + std::to_string(kMaxPropertiesFile) + " bytes");
    if (c == '\n') return true;
    // Checked before the byte is added: a line of exactly 65535 bytes passes, and one more byte
    // that is not a line feed fails.
    if (line.size() >= kMaxPropertiesLine) return Error("line longer than 65535 bytes");
    line.push_back(char(c));
  }
  if (ferror(f)) return Error(std::strerror(errno));
  // A last line without a line feed still counts as a line. Blank lines inside the file have
  // already returned true above, so they do not end the reading.
  return !line.empty();
}

// The file itself, never a link to another, and only a regular file: a FIFO
// or a device would be read without end.
Result<UniqueFile> OpenProperties(const std::string& path) {
  files::OpenedFile opened = files::OpenRegularFile(path);
  using Kind = files::FileFailure::Kind;
  switch (opened.failure.kind) {
    case Kind::kNone: break;
    case Kind::kLink: return Error("open " + path + ": is a symbolic link, not the properties file itself");
    case Kind::kNotRegular: return Error("open " + path + ": not a regular file");
    case Kind::kSystem:
    case Kind::kTooLarge: return OsError(opened.failure.operation, path, opened.failure.err);
  }
  UniqueFile f(fdopen(opened.fd.get(), "r"));
  if (!f) return OsError("open", path, errno);
  (void)opened.fd.release();  // the stream owns it now
  return f;
}

}  // namespace

Result<std::string> getPelloraVersion(const std::string& filepath) {
  Result<UniqueFile> opened = OpenProperties(filepath);
  if (!opened) return Error::Wrap("failed to open properties file", opened.error());
  UniqueFile f = std::move(*opened);

  bool inSection = false;
  std::string raw;
  size_t total = 0;
  for (;;) {
    Result<bool> more = ReadLine(f.get(), raw, total);
    if (!more) return Error::Wrap("error reading properties file", more.error());
    if (!*more) break;
    std::string_view line(raw);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = text::Trim(line, text::kAsciiSpace);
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
