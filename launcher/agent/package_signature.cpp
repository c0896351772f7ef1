#include "launcher/agent/package_signature.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

#include "internal/atomicfile/atomic_file.h"
#include "internal/fd/unique_fd.h"
#include "internal/packagesig/signature_file.h"
#include "internal/packagesig/signature_url.h"
#include "launcher/agent/console.h"
#include "launcher/agent/download_command.h"

namespace pellora::agent {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "" for a broken escape or one that would leave the path segment.
std::string PercentDecoded(const std::string& segment) {
  std::string out;
  for (size_t i = 0; i < segment.size(); ++i) {
    if (segment[i] != '%') {
      out += segment[i];
      continue;
    }
    int hi = i + 2 < segment.size() ? HexValue(segment[i + 1]) : -1;
    int lo = hi >= 0 ? HexValue(segment[i + 2]) : -1;
    if (lo < 0) return "";
    char c = static_cast<char>(hi * 16 + lo);
    if (c == '/' || c == '\0') return "";
    out += c;
    i += 2;
  }
  return out;
}

}  // namespace

packagesig::FetchedSignature FetchPackageSignature(const std::string& url, const std::string& sigFile,
                                                   const DownloadBounds& bounds) {
  // The tools write through whatever is at the name they are given: they
  // get a fresh temporary of ours, never committed, gone when this returns.
  auto scratch = atomicfile::AtomicFile::Create(sigFile, 0600);
  if (!scratch) return scratch.error();
  auto command = getDownloadCommand(packagesig::SignatureUrl(url), scratch->temporary_path(), /*toStdout=*/false);
  if (!command) return command.error();
  Print(std::cout, command->banner + "\n");
  DownloadBounds small = bounds;
  small.maxBytes = static_cast<long long>(packagesig::kMaxSignatureFileBytes);
  small.total = kSignatureTime;
  if (Status fetched = RunDownloadCommand(*command, scratch->temporary_path(), small); !fetched)
    return Error(command->tool + ": " + fetched.error().text());
  return packagesig::ReadSignatureFileBytes(scratch->temporary_path());
}

std::string PackageFileName(const std::string& url) {
  std::string address = url.substr(0, url.find_first_of("?#"));
  size_t authority = address.find("://");
  size_t pathStart = address.find('/', authority == std::string::npos ? 0 : authority + 3);
  if (pathStart == std::string::npos) return "";  // no path: no file name
  return PercentDecoded(address.substr(address.find_last_of('/') + 1));
}

}  // namespace pellora::agent
