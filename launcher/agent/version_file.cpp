// The installed agent's version, from the version file in the agent directory.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string_view>

#include "launcher/agent/agent_update.h"
#include "launcher/agent/console.h"
#include "internal/atomicfile/atomic_file.h"
#include "internal/fd/unique_fd.h"

namespace pellora::agent {
namespace {

constexpr std::string_view kVersionPrefix = "AGENT_VERSION=";
// Longer lines end the reading as a failure.
constexpr size_t kMaxLineBytes = 64 * 1024;

// The reading's answer once a line settles it: the version, announced on the
// console, or "0" for a line past the limit; nothing while reading goes on.
std::optional<std::string> Settle(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.size() > kMaxLineBytes) return "0";
  if (!line.starts_with(kVersionPrefix)) return std::nullopt;
  std::string version(line.substr(kVersionPrefix.size()));
  Print(std::cout, "AGENT_VERSION: " + version + "\n");
  return version;
}

}  // namespace

std::string ReadVersionFile(const std::string& installPath) {
  const char* home = std::getenv("HOME");
  const std::string path = (installPath.empty() ? std::string(home ? home : "") : installPath) + "/.drevik/version";
  Print(std::cout, path + "\n");

  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return "0";

  std::string pending;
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
      if (auto answer = Settle(std::string_view(pending).substr(start, nl - start))) return *answer;
    }
    pending.erase(0, start);
    // A line still open past the limit (plus room for its carriage return).
    if (pending.size() > kMaxLineBytes + 1) return "0";
  }
  if (!pending.empty()) {
    if (auto answer = Settle(pending)) return *answer;
  }
  Print(std::cout, "AGENT_VERSION not found\n");
  return "0";
}

Status RecordVersion(const std::string& agentDir, const std::string& version) {
  const std::string path = agentDir + "/version";
  std::string old;
  if (UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW)); fd.valid()) {
    char buf[16384];
    for (ssize_t n; old.size() <= kMaxLineBytes && (n = ::read(fd.get(), buf, sizeof buf)) != 0;) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      old.append(buf, static_cast<size_t>(n));
    }
  }
  const std::string line = std::string(kVersionPrefix) + version;
  std::string kept;
  bool first = true, same = false;
  for (size_t start = 0; start < old.size();) {
    size_t nl = old.find('\n', start);
    std::string_view l = std::string_view(old).substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    start = nl == std::string::npos ? old.size() : nl + 1;
    std::string_view bare = !l.empty() && l.back() == '\r' ? l.substr(0, l.size() - 1) : l;
    if (bare.starts_with(kVersionPrefix)) {
      // The reader takes the first one: it alone decides.
      if (first) same = bare == line;
      first = false;
      continue;
    }
    kept.append(l);
    kept += '\n';
  }
  if (same) return Status::Ok();
  return atomicfile::WriteFileAtomic(path, line + "\n" + kept, 0644);
}

}  // namespace pellora::agent
