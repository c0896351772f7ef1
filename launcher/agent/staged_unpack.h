#pragma once
// The unpacking of a package while it downloads, on a thread of its own:
// the bytes are inflated as they arrive and written into a staging folder,
// from which nothing is used until the caller, with the download whole and
// checked, puts it in place.
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "internal/archive/growing_input.h"
#include "internal/cancel/cancellation.h"
#include "internal/result/result.h"
#include "launcher/agent/package_entries.h"

namespace pellora::agent {

class StagedUnpack {
 public:
  // Starts unpacking the bytes of `input` into `stagingDir` for the agent
  // directory `targetDir` (UnpackToStaging).
  StagedUnpack(archive::GrowingInput& input, std::string stagingDir, std::string targetDir);
  StagedUnpack(const StagedUnpack&) = delete;
  StagedUnpack& operator=(const StagedUnpack&) = delete;
  // Stops it when still running.
  ~StagedUnpack() { Stop(); }

  // Ends it soon, as a failed unpacking, and waits for it.
  void Stop();
  // Waits for its end, stopping it within a quarter second of `cancel`;
  // Ok when the archive was unpacked whole, else the failure of its last
  // console line.
  Status Wait(const Cancellation* cancel);

  // After Wait: the console lines it printed, and what it unpacked.
  std::string lines() const { return out_.str(); }
  PackageEntries& entries() { return entries_; }

 private:
  archive::GrowingInput& input_;
  Cancellation stop_;
  std::ostringstream out_;
  PackageEntries entries_;
  std::mutex mu_;
  std::condition_variable ended_;
  bool done_ = false;
  Status unpacked_;
  std::thread thread_;  // last: started once everything else is in place
};

}  // namespace pellora::agent
