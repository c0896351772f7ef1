#pragma once
// The agent package's signature: fetched from the package's address with
// ".sig" appended, by the same tool and bounds as the package.
#include <chrono>
#include <string>

#include "internal/packagesig/package_check.h"

namespace pellora::agent {

// Runs the fetch tool for `url` + ".sig" into `sigFile`, reads it (at most
// the signature file bound) and removes it.
packagesig::FetchedSignature FetchPackageSignature(const std::string& url, const std::string& sigFile,
                                                   std::chrono::milliseconds stallLimit);

// The package's file name: the last part of the address's path, without
// query or fragment ("https://h/a/agent-2.1.tar.gz?x=1" gives
// "agent-2.1.tar.gz").
std::string PackageFileName(const std::string& url);

}  // namespace pellora::agent
