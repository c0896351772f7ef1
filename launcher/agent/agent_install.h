#pragma once
// The install step of an update as the launcher runs it on a package held
// in memory: the agent's files unpacked, made executable where the agent
// keeps its programs, and its version recorded.
#include <cstdint>
#include <ostream>
#include <string>

#include "internal/cancel/cancellation.h"
#include "launcher/agent/package_buffer.h"
#include "launcher/agent/package_entries.h"
#include "launcher/agent/package_unpack.h"

namespace pellora::agent {

// What follows the unpacking of a package into `targetDir`: reports the
// permissions of what it brought (`unpacked`) under the agent's bin and
// Service directories on `out`, giving the walk's rule to the folders that
// were there before, and, when `version` is not empty, records it in the
// version file.
void FinishAgentInstall(const std::string& targetDir, const PackageEntries& unpacked, const std::string& version,
                        std::ostream& out);

// Unpacks `package` into `targetDir` (its console lines, a failure's
// included, on `console`), reports the permissions of what it brought under
// the agent's bin and Service directories on `out`, frees the package once
// unpacked, and, when `version` is not empty, records it in the version
// file. False when the unpacking failed: nothing after it was done.
bool InstallAgentFiles(PackageBuffer package, const std::string& targetDir, const std::string& version,
                       std::ostream& console, std::ostream& out, const Cancellation* cancel = nullptr,
                       uint64_t maxUnpackedBytes = kMaxUnpackedBytes);

}  // namespace pellora::agent
