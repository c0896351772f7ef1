#pragma once
// Running the fetch tool so that a stalled, slow or endless service cannot
// hold the caller for ever or fill the disk: a check has a deadline, a
// download must keep a minimum speed, end within a total time and stay
// under a size. Past a limit the tool gets SIGTERM, then SIGKILL. With wget
// each redirect is followed here, and only to https addresses.
#include <chrono>
#include <functional>
#include <string>

#include "internal/cancel/cancellation.h"
#include "internal/result/result.h"
#include "launcher/agent/download_command.h"
#include "launcher/agent/failure_cause.h"

namespace pellora::agent {

// Runs a to-standard-output command and returns what it printed; standard
// error passes through. An error when it cannot start, exits non-zero, has
// not finished within `limit` (redirects included), prints more than an
// answer can be (4 MiB), or is redirected to an address that is not https.
// With `failure`, also says why it failed (the error text names the service's
// error status too). `cancel` ends the tool (SIGTERM, then SIGKILL) within a
// quarter second.
Result<std::string> RunCheckCommand(const FetchCommand& cmd, std::chrono::milliseconds limit,
                                    FetchFailure* failure = nullptr, const Cancellation* cancel = nullptr);

// Told on the caller's thread, whenever either changes, the bytes in the
// output file and the size the tool says the server announced (-1 while
// unknown).
using DownloadProgress = std::function<void(long long written, long long announced)>;

struct DownloadBounds {
  // The file must grow by minBytesPerSecond on average over every stretch
  // of this long; not growing at all for this long is reported as such.
  std::chrono::milliseconds window{60'000};
  long long minBytesPerSecond = 0;
  // The whole download, redirects included.
  std::chrono::milliseconds total{0};
  // The file growing past this stops the download.
  long long maxBytes = kMaxPackageBytes;
};

// Runs a to-file command with its output passed through. An error when it
// cannot start, exits non-zero, breaks one of `bounds`, or is redirected to
// an address that is not https. What it wrote stays for the caller to
// remove. With `progress`, the tool's messages are read on their way through
// for the announced size (and curl's error status). With `failure`, also
// says why it failed. `cancel` ends the tool as a broken bound does.
Status RunDownloadCommand(const FetchCommand& cmd, const std::string& outFile, const DownloadBounds& bounds,
                          const DownloadProgress& progress = {}, FetchFailure* failure = nullptr,
                          const Cancellation* cancel = nullptr);

}  // namespace pellora::agent
