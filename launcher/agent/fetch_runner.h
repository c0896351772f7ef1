#pragma once
// Running the fetch tool so that a stalled service cannot hold the caller
// forever: a check has a deadline, a download must keep growing its file.
// Past either limit the tool gets SIGTERM, then SIGKILL.
#include <chrono>
#include <functional>
#include <string>

#include "internal/result/result.h"
#include "launcher/agent/download_command.h"

namespace pellora::agent {

// Runs a to-standard-output command and returns what it printed; standard
// error passes through. An error when it cannot start, exits non-zero, has
// not finished within `limit` or prints more than an answer can be (4 MiB).
Result<std::string> RunCheckCommand(const FetchCommand& cmd, std::chrono::milliseconds limit);

// Told on the caller's thread, whenever either changes, the bytes in the
// output file and the size the tool says the server announced (-1 while
// unknown).
using DownloadProgress = std::function<void(long long written, long long announced)>;

// Runs a to-file command with its output passed through. An error when it
// cannot start, exits non-zero, or `outFile` has not changed size for
// `stallLimit`. With `progress`, the tool's standard error is read on its way
// through for the announced size.
Status RunDownloadCommand(const FetchCommand& cmd, const std::string& outFile,
                          std::chrono::milliseconds stallLimit, const DownloadProgress& progress = {});

}  // namespace pellora::agent
