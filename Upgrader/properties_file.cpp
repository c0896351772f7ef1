/*
 * Finds the installed version by reading the properties file line by line until the key turns up
 * after its section header. OpenProperties vets the file and hands back an owning stream, so every
 * return closes it. ReadLine enforces both size bounds, with the running total kept by the caller
 * across calls. Reading stops at the first match, so later lines are not checked.
 */
#include "Upgrader/properties_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
Result<std::unique_ptr<FILE, FileCloser>> OpenProperties(const std::string& path) {
  // O_NONBLOCK keeps the open itself from waiting for a writer on a FIFO, which the type check
  // below can only reject once it is open.
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP) return Error("open " + path + ": is a symbolic link, not the properties file itself");
    return OsError("open", path, errno);
  }
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    // Saved first because close may overwrite errno.
    const int err = errno;
    close(fd);
    return OsError("stat", path, err);
  }
  if (!S_ISREG(st.st_mode)) {
    close(fd);
    return Error("open " + path + ": not a regular file");
  }
  // On success the stream owns the descriptor and fclose closes both; on failure the descriptor
  // still has to be closed here.
  std::unique_ptr<FILE, FileCloser> f(fdopen(fd, "r"));
  if (!f) {
    const int err = errno;
    close(fd);
    return OsError("open", path, err);
  }
  return f;
}

}  // namespace

Result<std::string> getPelloraVersion(const std::string& filepath) {
  Result<std::unique_ptr<FILE, FileCloser>> opened = OpenProperties(filepath);
  if (!opened) return Error::Wrap("failed to open properties file", opened.error());
  std::unique_ptr<FILE, FileCloser> f = std::move(*opened);

  bool inSection = false;
  std::string raw;
  size_t total = 0;
  for (;;) {
    Result<bool> more = ReadLine(f.get(), raw, total);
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
    // The key must match from the start of the trimmed line, "=" included, so "PELLORA_VERSION =
    // 1.2.0" is passed over.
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
