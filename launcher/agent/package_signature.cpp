#include "launcher/agent/package_signature.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

#include "internal/atomicfile/atomic_file.h"
#include "internal/fd/unique_fd.h"
#include "internal/packagesig/signature_file.h"
#include "launcher/agent/console.h"
#include "launcher/agent/download_command.h"

namespace pellora::agent {
packagesig::FetchedSignature FetchPackageSignature(const std::string& url, const std::string& sigFile,
                                                   const DownloadBounds& bounds) {
  // The tools write through whatever is at the name they are given: they
  // get a fresh temporary of ours, never committed, gone when this returns.
  auto scratch = atomicfile::AtomicFile::Create(sigFile, 0600);
  if (!scratch) return scratch.error();
  auto command = getDownloadCommand(url + ".sig", scratch->temporary_path(), /*toStdout=*/false);
  if (!command) return command.error();
  Print(std::cout, command->banner + "\n");
  DownloadBounds small = bounds;
  small.maxBytes = static_cast<long long>(packagesig::kMaxSignatureFileBytes);
  if (Status fetched = RunDownloadCommand(*command, scratch->temporary_path(), small); !fetched)
    return Error(command->tool + ": " + fetched.error().text());
  return packagesig::ReadSignatureFileBytes(scratch->temporary_path());
}

std::string PackageFileName(const std::string& url) {
  std::string address = url.substr(0, url.find_first_of("?#"));
  size_t authority = address.find("://");
  size_t pathStart = address.find('/', authority == std::string::npos ? 0 : authority + 3);
  if (pathStart == std::string::npos) return "";  // no path: no file name
  return address.substr(address.find_last_of('/') + 1);
}

}  // namespace pellora::agent
