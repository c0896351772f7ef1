#pragma once
// The agent package's signature: fetched from the package's address with
// ".sig" appended, by the same tool and bounds as the package.
#include <string>

#include "internal/packagesig/package_check.h"
#include "launcher/agent/fetch_runner.h"

namespace pellora::agent {

// Runs the fetch tool for `url` + ".sig" into a fresh temporary beside
// `sigFile` under the package's `bounds`, but no larger than a signature
// file may be, and returns what it holds. Nothing stays behind.
packagesig::FetchedSignature FetchPackageSignature(const std::string& url, const std::string& sigFile,
                                                   const DownloadBounds& bounds);

// The package's file name: the last part of the address's path, without
// query or fragment ("https://h/a/agent-2.1.tar.gz?x=1" gives
// "agent-2.1.tar.gz").
std::string PackageFileName(const std::string& url);

}  // namespace pellora::agent
