// The installed agent's version, from the version file in the agent directory.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <string_view>

#include "launcher/agent/agent_update.h"
#include "launcher/agent/console.h"
#include "internal/fd/unique_fd.h"

namespace pellora::agent {
namespace {

constexpr std::string_view kVersionPrefix = "AGENT_VERSION=";
// Longer lines end the reading as a failure.
constexpr size_t kMaxLineBytes = 64 * 1024;

enum class LineVerdict { Version, Other, TooLong };

LineVerdict Examine(std::string_view line, std::string& version) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.size() > kMaxLineBytes) return LineVerdict::TooLong;
  if (!line.starts_with(kVersionPrefix)) return LineVerdict::Other;
  version.assign(line.substr(kVersionPrefix.size()));
  return LineVerdict::Version;
}

}  // namespace

std::string ReadVersionFile(const std::string& installPath) {
  const char* home = std::getenv("HOME");
  const std::string path = (installPath.empty() ? std::string(home ? home : "") : installPath) + "/.drevik/version";
  Print(std::cout, path + "\n");

  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return "0";

  std::string pending;
  std::string version;
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return "0";  // a read error gives no console line
    }
    if (n == 0) break;
    pending.append(buf, static_cast<size_t>(n));
    size_t start = 0;
    for (size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
      switch (Examine(std::string_view(pending).substr(start, nl - start), version)) {
        case LineVerdict::Version:
          Print(std::cout, "AGENT_VERSION: " + version + "\n");
          return version;
        case LineVerdict::TooLong:
          return "0";
        case LineVerdict::Other:
          break;
      }
    }
    pending.erase(0, start);
    // A line still open past the limit (plus room for its carriage return).
    if (pending.size() > kMaxLineBytes + 1) return "0";
  }
  if (!pending.empty()) {
    switch (Examine(pending, version)) {
      case LineVerdict::Version:
        Print(std::cout, "AGENT_VERSION: " + version + "\n");
        return version;
      case LineVerdict::TooLong:
        return "0";
      case LineVerdict::Other:
        break;
    }
  }
  Print(std::cout, "AGENT_VERSION not found\n");
  return "0";
}

}  // namespace pellora::agent
