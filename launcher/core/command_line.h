#pragma once
// The launcher's command line: no argument (the window), --version,
// --update and --install PATH. Only the first argument is looked at.
#include <string>
#include <vector>

#include "internal/result/result.h"

namespace pellora::core {

struct CommandLineOutcome {
  bool handled = false;  // true: the launcher ends with exitStatus
  int exitStatus = 0;
  Status status;         // an error: printed on standard error, status 1
};

CommandLineOutcome handleCLIArgs(const std::vector<std::string>& args);

// On this platform only logs that it was called.
void LaunchUpdaterWithServername();

}  // namespace pellora::core
