#pragma once
// A package held in memory unpacked the way the update unpacks its
// download: into a staging folder beside the agent, then put in place. The
// update's own reading and checking are left out, so a test sees the
// unpacking's console lines alone.
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>

#include "internal/archive/growing_input.h"
#include "internal/cancel/cancellation.h"
#include "launcher/agent/console.h"
#include "launcher/agent/package_entries.h"
#include "launcher/agent/package_place.h"
#include "launcher/agent/package_unpack.h"
#include "launcher/agent/staging_dir.h"

namespace agent_test {

// True when the archive was read to its end and put in place; `unpacked`,
// when given, then holds what was put in place and the folders made.
inline bool UnpackPackage(const char* data, size_t size, const std::string& targetDir, std::ostream& out,
                          pellora::agent::PackageEntries* unpacked = nullptr,
                          uint64_t maxUnpackedBytes = pellora::agent::kMaxUnpackedBytes,
                          const pellora::Cancellation* cancel = nullptr) {
  pellora::agent::MakeRoomForUnpacking();
  auto staging = pellora::agent::StagingDir::Make(targetDir);
  if (!staging) {
    pellora::agent::Print(out, "Error creating directory: " + staging.error().text() + "\n");
    return false;
  }
  pellora::archive::GrowingInput input(data);
  input.Grow(size);
  input.Finish();
  pellora::agent::PackageEntries entries;
  if (!pellora::agent::UnpackToStaging(input, staging->path(), targetDir, out, entries, maxUnpackedBytes, cancel))
    return false;
  if (!pellora::agent::PutInPlace(targetDir, staging->name(), entries, out)) return false;
  if (unpacked) *unpacked = std::move(entries);
  return true;
}

}  // namespace agent_test
