#pragma once
// The external fetch tool's command for a check or a download: wget when it
// is on the search path, else curl, looked up afresh for every command.
#include <string>
#include <vector>

#include "internal/result/result.h"

namespace pellora::agent {

// The largest agent package fetched; a body without a length announced is
// cut off here rather than filling the disk.
inline constexpr long long kMaxPackageBytes = 1LL << 30;

struct FetchCommand {
  std::string tool;               // "wget" or "curl"
  std::vector<std::string> argv;  // argv[0]: the tool's path as found; the URL last
  std::string banner;             // console line printed before it runs; "" for none
  // wget cannot be held to https across redirects, so it follows none: the
  // runner checks each Location and runs it again for the next address.
  bool redirectsByRunner = false;
};

// With `toStdout` the body goes to standard output and `outFile` is unused.
// curl is limited to https, redirects included. Fails when neither tool is
// found.
Result<FetchCommand> getDownloadCommand(const std::string& url, const std::string& outFile, bool toStdout);

}  // namespace pellora::agent
