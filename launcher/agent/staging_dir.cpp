#include "launcher/agent/staging_dir.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "internal/files/dir_names.h"
#include "internal/files/tree_removal.h"
#include "internal/result/os_error.h"

namespace pellora::agent {
namespace {

constexpr const char* kPrefix = ".pellora-unpack-";
constexpr const char* kSuffix = "-staging";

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
void RemoveLeftovers(int agentFd, const std::string& agentDir) {
  auto names = files::ListNamesAt(agentFd, agentDir, /*sorted=*/false);
  if (!names) return;
  for (const std::string& name : *names) {
    const pid_t owner = OwnerOf(name.c_str());
    if (owner != 0 && (owner == ::getpid() || (::kill(owner, 0) != 0 && errno == ESRCH)))
      (void)files::RemoveTree(agentDir + "/" + name);
  }
}

}  // namespace

Result<StagingDir> StagingDir::Make(const std::string& agentDir) {
  UniqueFd agentFd(::open(agentDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!agentFd.valid()) return OsError("open", agentDir, errno);
  RemoveLeftovers(agentFd.get(), agentDir);
  const std::string name = kPrefix + std::to_string(::getpid()) + kSuffix;
  // Private while it is filled: nobody else has business in it.
  if (::mkdirat(agentFd.get(), name.c_str(), 0700) != 0) {
    return OsError("mkdir", agentDir + "/" + name, errno);
  }
  return StagingDir(std::move(agentFd), name, agentDir + "/" + name);
}

StagingDir::~StagingDir() {
  if (agentFd_.valid() && !name_.empty()) (void)files::RemoveTree(path_);
}

}  // namespace pellora::agent
