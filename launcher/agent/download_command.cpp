#include "launcher/agent/download_command.h"

#include "internal/process/process.h"

namespace pellora::agent {

Result<FetchCommand> getDownloadCommand(const std::string& url, const std::string& outFile, bool toStdout) {
  FetchCommand cmd;
  if (std::string wget = process::FindOnPath("wget"); !wget.empty()) {
    cmd.tool = "wget";
    cmd.redirectsByRunner = true;
    // The response headers tell the runner where a redirect points.
    cmd.argv = {wget, "--max-redirect=0", "--server-response"};
    if (toStdout) {
      cmd.argv.insert(cmd.argv.end(), {"-O-", url});
      cmd.banner = "wget -qO- " + url;
    } else {
      cmd.argv.insert(cmd.argv.end(), {"-O", outFile, url});
      cmd.banner = " USING WGET";
    }
    return cmd;
  }
  if (std::string curl = process::FindOnPath("curl"); !curl.empty()) {
    cmd.tool = "curl";
    if (toStdout) {
      // An error answer is a failure, not a body to read (or unpack).
      cmd.argv = {curl, "-fsL", "--proto", "=https", "--proto-redir", "=https", url};
    } else {
      cmd.argv = {curl, "-fL", "--proto", "=https", "--proto-redir", "=https",
                  "--max-filesize", std::to_string(kMaxPackageBytes), "-o", outFile, url};
      cmd.banner = " USING CURL";
    }
    return cmd;
  }
  return Error("neither wget nor curl was found on the search path");
}

}  // namespace pellora::agent
