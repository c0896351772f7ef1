#pragma once
// The folder in the agent directory where a package is unpacked while it
// downloads, before anything of it is put in place: on the agent's own file
// system, so putting a file in place is a rename. Named like the unpacking's
// other temporaries (".pellora-unpack-<pid>-..."), so a launcher that was
// killed leaves nothing its successor does not recognise and remove.
#include <string>

#include "internal/fd/unique_fd.h"
#include "internal/result/result.h"

namespace pellora::agent {

class StagingDir {
 public:
  // Makes a fresh, empty folder of this process's own in `agentDir` (not
  // following a link planted there), first removing those of launchers that
  // no longer run.
  static Result<StagingDir> Make(const std::string& agentDir);

  StagingDir(StagingDir&& o) noexcept = default;
  StagingDir& operator=(StagingDir&&) = delete;
  // Removes the folder and everything left in it.
  ~StagingDir();

  // Its name in the agent directory, and its path.
  const std::string& name() const { return name_; }
  const std::string& path() const { return path_; }

 private:
  StagingDir(UniqueFd agentFd, std::string name, std::string path)
      : agentFd_(std::move(agentFd)), name_(std::move(name)), path_(std::move(path)) {}

  UniqueFd agentFd_;
  std::string name_;
  std::string path_;
};

}  // namespace pellora::agent
