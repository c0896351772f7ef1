#include "launcher/agent/staging_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "internal/result/os_error.h"

namespace pellora::agent {
namespace {

constexpr const char* kPrefix = ".pellora-unpack-";
constexpr const char* kSuffix = "-staging";

// The names in the directory open as `dirFd`, "." and ".." left out.
std::vector<std::string> Names(int dirFd) {
  std::vector<std::string> names;
  int copy = ::dup(dirFd);
  if (copy < 0) return names;
  DIR* dir = ::fdopendir(copy);
  if (!dir) {
    ::close(copy);
    return names;
  }
  while (struct dirent* e = ::readdir(dir))
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
  ::closedir(dir);
  return names;
}

// Empties the directory open as `dirFd` without following links; what
// cannot be removed stays (its folder then stays too).
void RemoveContents(int dirFd) {
  for (const std::string& name : Names(dirFd)) {
    if (::unlinkat(dirFd, name.c_str(), 0) == 0 || (errno != EISDIR && errno != EPERM)) continue;
    UniqueFd sub(::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!sub.valid()) continue;
    RemoveContents(sub.get());
    sub.reset();
    (void)::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR);
  }
}

void RemoveTreeAt(int parentFd, const std::string& name) {
  UniqueFd fd(::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return;
  RemoveContents(fd.get());
  fd.reset();
  (void)::unlinkat(parentFd, name.c_str(), AT_REMOVEDIR);
}

// The process a staging folder's name says made it; 0 when the name is no
// staging folder's.
pid_t OwnerOf(const char* name) {
  const size_t prefix = std::strlen(kPrefix), suffix = std::strlen(kSuffix), length = std::strlen(name);
  if (length <= prefix + suffix || std::strncmp(name, kPrefix, prefix) != 0 ||
      std::strcmp(name + length - suffix, kSuffix) != 0)
    return 0;
  char* end = nullptr;
  const long pid = std::strtol(name + prefix, &end, 10);
  if (end != name + length - suffix || pid <= 0) return 0;
  return static_cast<pid_t>(pid);
}

// A killed launcher's folder: its process is gone (or, reused, is this one).
void RemoveLeftovers(int agentFd) {
  for (const std::string& name : Names(agentFd)) {
    const pid_t owner = OwnerOf(name.c_str());
    if (owner != 0 && (owner == ::getpid() || (::kill(owner, 0) != 0 && errno == ESRCH))) RemoveTreeAt(agentFd, name);
  }
}

}  // namespace

Result<StagingDir> StagingDir::Make(const std::string& agentDir) {
  UniqueFd agentFd(::open(agentDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!agentFd.valid()) return OsError("open", agentDir, errno);
  RemoveLeftovers(agentFd.get());
  const std::string name = kPrefix + std::to_string(::getpid()) + kSuffix;
  // Private while it is filled: nobody else has business in it.
  if (::mkdirat(agentFd.get(), name.c_str(), 0700) != 0) {
    return OsError("mkdir", agentDir + "/" + name, errno);
  }
  return StagingDir(std::move(agentFd), name, agentDir + "/" + name);
}

StagingDir::~StagingDir() {
  if (agentFd_.valid() && !name_.empty()) RemoveTreeAt(agentFd_.get(), name_);
}

}  // namespace pellora::agent
