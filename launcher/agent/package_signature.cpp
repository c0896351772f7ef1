#include "launcher/agent/package_signature.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

#include "internal/fd/unique_fd.h"
#include "internal/packagesig/signature_file.h"
#include "launcher/agent/console.h"
#include "launcher/agent/download_command.h"
#include "launcher/agent/fetch_runner.h"

namespace pellora::agent {
namespace {

Result<std::string> ReadBounded(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.valid()) return Error("open " + path + ": " + std::strerror(errno));
  std::string text;
  char buf[8192];
  while (text.size() <= packagesig::kMaxSignatureFileBytes) {
    ssize_t r = ::read(fd.get(), buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return Error("read " + path + ": " + std::strerror(errno));
    if (r == 0) break;
    text.append(buf, static_cast<size_t>(r));
  }
  return text;
}

}  // namespace

packagesig::FetchedSignature FetchPackageSignature(const std::string& url, const std::string& sigFile,
                                                   std::chrono::milliseconds stallLimit) {
  // The tool writes through whatever is at the name; a planted link goes.
  if (struct stat st {}; ::lstat(sigFile.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) (void)::unlink(sigFile.c_str());
  auto command = getDownloadCommand(url + ".sig", sigFile, /*toStdout=*/false);
  if (!command) return command.error();
  Print(std::cout, command->banner + "\n");
  packagesig::FetchedSignature text = Error("");
  if (Status fetched = RunDownloadCommand(*command, sigFile, stallLimit); !fetched)
    text = Error(command->tool + ": " + fetched.error().text());
  else
    text = ReadBounded(sigFile);
  (void)::unlink(sigFile.c_str());
  return text;
}

std::string PackageFileName(const std::string& url) {
  std::string address = url.substr(0, url.find_first_of("?#"));
  size_t authority = address.find("://");
  size_t pathStart = address.find('/', authority == std::string::npos ? 0 : authority + 3);
  if (pathStart == std::string::npos) return "";  // no path: no file name
  return address.substr(address.find_last_of('/') + 1);
}

}  // namespace pellora::agent
