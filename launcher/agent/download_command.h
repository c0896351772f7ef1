#pragma once
// The external fetch tool's command for a check or a download: wget when it
// is on the search path, else curl, looked up afresh for every command.
#include <string>
#include <vector>

#include "internal/result/result.h"

namespace pellora::agent {

struct FetchCommand {
  std::string tool;               // "wget" or "curl"
  std::vector<std::string> argv;  // argv[0]: the tool's path as found
  std::string banner;             // console line printed before it runs; "" for none
};

// With `toStdout` the body goes to standard output and `outFile` is unused.
// Fails when neither tool is found.
Result<FetchCommand> getDownloadCommand(const std::string& url, const std::string& outFile, bool toStdout);

}  // namespace pellora::agent
