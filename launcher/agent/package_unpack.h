#pragma once
// Unpacking the agent package (a gzip-compressed tar held in memory) into
// the agent directory: regular files and directories only, every target
// kept inside the directory, every file replaced whole.
#include <cstddef>
#include <ostream>
#include <string>

#include "launcher/agent/package_entries.h"

namespace pellora::agent {

// Writes each acted-on entry below `targetDir` and prints the console lines
// of the outcome to `out`. True when the archive was read to its end; then
// `unpacked`, when given, holds every entry put in place.
bool UnpackPackage(const char* data, size_t size, const std::string& targetDir, std::ostream& out,
                   PackageEntries* unpacked = nullptr);

}  // namespace pellora::agent
