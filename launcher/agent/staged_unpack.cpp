#include "launcher/agent/staged_unpack.h"

#include <chrono>
#include <utility>

#include "launcher/agent/package_unpack.h"

namespace pellora::agent {
namespace {

// How often a cancellation is looked for while the unpacking runs.
constexpr std::chrono::milliseconds kLookEvery{50};

}  // namespace

StagedUnpack::StagedUnpack(archive::GrowingInput& input, std::string stagingDir, std::string targetDir)
    : input_(input),
      thread_([this, stagingDir = std::move(stagingDir), targetDir = std::move(targetDir)] {
        Status unpacked = UnpackToStaging(input_, stagingDir, targetDir, out_, entries_, kMaxUnpackedBytes, &stop_);
        {
          std::lock_guard lock(mu_);
          unpacked_ = std::move(unpacked);
          done_ = true;
        }
        ended_.notify_all();
      }) {}

void StagedUnpack::Stop() {
  if (!thread_.joinable()) return;
  stop_.Cancel("stopped");
  // An unpacking waiting for bytes gets no more.
  input_.Fail(Error("unpacking stopped"));
  thread_.join();
}

Status StagedUnpack::Wait(const Cancellation* cancel) {
  {
    std::unique_lock lock(mu_);
    while (!ended_.wait_for(lock, kLookEvery, [&] { return done_; })) {
      if (IsCancelled(cancel)) stop_.Cancel("cancelled");
    }
  }
  if (thread_.joinable()) thread_.join();
  return unpacked_;
}

}  // namespace pellora::agent
