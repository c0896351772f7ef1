#pragma once
// The agent package's signature: fetched before the package from beside it
// (packagesig::SignatureUrl), by the same tool, at most a signature file's
// size and kSignatureTime.
#include <chrono>
#include <string>

#include "internal/packagesig/package_check.h"
#include "launcher/agent/fetch_runner.h"

namespace pellora::agent {

// A signature file is a few hundred bytes: a minute is plenty.
inline constexpr std::chrono::seconds kSignatureTime{60};

// Runs the fetch tool for the signature of the package at `url` into a fresh
// temporary beside `sigFile` under the package's `bounds`, but no larger
// than a signature file may be and within kSignatureTime, and returns what
// it holds. Nothing stays behind.
packagesig::FetchedSignature FetchPackageSignature(const std::string& url, const std::string& sigFile,
                                                   const DownloadBounds& bounds);

// The package's file name as the server reads it: the last part of the
// address's path, without query or fragment, percent escapes decoded
// ("https://h/a/agent%2D2.1.tar.gz?x=1" gives "agent-2.1.tar.gz"). A name
// whose escapes are broken or decode to a slash or a NUL gives "", which no
// signature names.
std::string PackageFileName(const std::string& url);

}  // namespace pellora::agent
