#pragma once
// Unpacking the agent package (a gzip-compressed tar, read as it arrives)
// for the agent directory: regular files and directories only, every
// target kept inside the directory.
#include <cstdint>
#include <ostream>
#include <string>

#include "internal/archive/growing_input.h"
#include "internal/cancel/cancellation.h"
#include "internal/result/result.h"
#include "launcher/agent/package_entries.h"

namespace pellora::agent {

// The most the files of one package may hold together: several times any
// agent, and short of filling a disk from a small, highly compressed download.
inline constexpr uint64_t kMaxUnpackedBytes = uint64_t{2} << 30;  // 2 GiB

// The agent's version file, relative to the agent directory. It is the
// record of a complete unpacking: written last, and removed when a failed
// one replaced files it could not put back.
inline constexpr const char* kVersionEntry = "version";

// Room in the descriptor table for what an unpacking holds at most (the
// folders kept open, the files written ahead, a few of its own). The table
// grows by doubling, and in a process of several threads each growth stalls
// every thread opening a file: made before the reading of a package starts
// (UnpackToStaging leaves it to its callers), it costs one growth.
void MakeRoomForUnpacking();

// Unpacks the package as its bytes arrive in `input` into the staging
// folder `stagingDir`, for the agent directory `targetDir`: console lines
// name the paths under `targetDir` where the files are going, and a file in
// a folder the package does not bring but `targetDir` holds gets that folder
// in the staging folder too. Prints nothing when the archive was read to its
// end, and returns Ok with `unpacked` holding every entry; otherwise prints
// the failure's line and returns the failure, worded as that line and with
// the code of its cause. Regular files below the agent's bin and Service
// directories are executable (0755) from their creation on, whatever the
// umask. Files that would take the total past `maxUnpackedBytes` end the
// unpacking as a failure before they are written; `cancel` ends it as a
// failure does.
Status UnpackToStaging(archive::GrowingInput& input, const std::string& stagingDir, const std::string& targetDir,
                       std::ostream& out, PackageEntries& unpacked, uint64_t maxUnpackedBytes = kMaxUnpackedBytes,
                       const Cancellation* cancel = nullptr);

}  // namespace pellora::agent
