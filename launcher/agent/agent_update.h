#pragma once
// Installing and updating the remote-control agent.
#include <string>

#include "internal/cancel/cancellation.h"
#include "internal/result/result.h"
#include "launcher/agent/update_observer.h"

namespace pellora::agent {

// Checks the service for a newer agent through wget or curl and, when told
// to, downloads, unpacks and sets permissions. Reports through the log and
// the console only, and to `observer` when one is given. `installPath` empty:
// the agent goes under HOME. `cancel` ends it soon: the running fetch tool is
// stopped, an unpacking stops as a failed one does, and nothing is reported
// to `observer` after it.
void DoUpdate(const std::string& host, const std::string& installPath, UpdateObserver* observer = nullptr,
              const Cancellation* cancel = nullptr);

// The installed agent's version ("0" when unknown).
std::string ReadVersionFile(const std::string& installPath);

// Makes `version` the one the version file in `agentDir` (.drevik) names,
// after a signed package was installed: its signature's version is what
// keeps an older package out later, whether or not the package brought a
// version file, or one that says otherwise. The file's other lines stay.
Status RecordVersion(const std::string& agentDir, const std::string& version);

}  // namespace pellora::agent
