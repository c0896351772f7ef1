#pragma once
// The install step of an update: the package unpacked into a staging folder
// as it is read, put in place once read whole and accepted, the agent's
// programs executable, its version recorded.
#include <functional>
#include <ostream>
#include <string>
#include <string_view>

#include "internal/cancel/cancellation.h"
#include "internal/result/result.h"
#include "launcher/agent/package_entries.h"
#include "launcher/agent/package_follow.h"
#include "launcher/agent/staged_unpack.h"
#include "launcher/agent/staging_dir.h"

namespace pellora::agent {

// What follows the placing of a package in `targetDir`: reports the
// permissions of what it brought (`unpacked`) under the agent's bin and
// Service directories on `out`, giving the walk's rule to the folders that
// were there before, and, when `version` is not empty, records it in the
// version file.
void FinishAgentInstall(const std::string& targetDir, const PackageEntries& unpacked, const std::string& version,
                        std::ostream& out);

// How an install ended.
struct InstallOutcome {
  enum class End { Installed, Cancelled, Refused, Failed };
  End end = End::Installed;
  Error error;       // Refused, Failed: why, with its code
  std::string line;  // Failed: the console line that told it
};

// Checks the bytes read before anything unpacked from them is used; an
// error refuses the package.
using PackageCheck = std::function<Status(std::string_view bytes)>;

// Ends the install of the package `package` reads while `unpack` unpacks it
// into `staging`: waits for the reading to end (its progress bar and the
// unpacking's lines on `console`), lets `check` (when given) judge exactly
// the bytes read, puts what was unpacked in place in `targetDir` and
// finishes as FinishAgentInstall does, its lines on `out`. Nothing is put in
// place unless the package was read and unpacked whole and accepted; a
// failure while placing takes back what was placed.
InstallOutcome CompleteInstall(PackageFollower& package, StagedUnpack& unpack, const StagingDir& staging,
                               const std::string& targetDir, const PackageCheck& check, const std::string& version,
                               std::ostream& console, std::ostream& out, const Cancellation* cancel = nullptr);

// The whole install step for the package file at `path`, written whole
// already, as an update runs it on its download.
InstallOutcome InstallPackageFile(const std::string& path, const std::string& targetDir, const std::string& version,
                                  std::ostream& console, std::ostream& out, const Cancellation* cancel = nullptr);

}  // namespace pellora::agent
