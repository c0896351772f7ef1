#pragma once
// Fuzz targets run the project's code millions of times. Its log goes to a
// scratch file of its own and its console lines to the null device, so
// libFuzzer's report on standard error stays readable.
#include <string>

namespace pellora::fuzz {

// Call once from LLVMFuzzerInitialize. `name` names the log file.
void QuietProcess(const std::string& name);

// The log file QuietProcess set up.
const std::string& QuietLogPath();

// What the log gained since the last call (the whole file on the first).
std::string NewLogText();

// Runs `body` with standard output (both the C and the C++ streams) going
// into a buffer, and returns what it printed.
template <typename F>
std::string CaptureStdout(F&& body);

// The building blocks of CaptureStdout.
int BeginCapture();
std::string EndCapture(int savedStdout);

template <typename F>
std::string CaptureStdout(F&& body) {
  int saved = BeginCapture();
  body();
  return EndCapture(saved);
}

}  // namespace pellora::fuzz
