#pragma once
// What a signature's manifest is compared with: a package's SHA-256 (lower-
// case hexadecimal) and size.
#include <string>
#include <string_view>

#include "internal/result/result.h"

namespace pellora::packagesig {

struct PackageDigest {
  std::string sha256;  // 64 lower-case hexadecimal digits
  unsigned long long size = 0;
};

PackageDigest DigestOf(std::string_view bytes);

// Reads the file in pieces, so a large package is never held whole.
Result<PackageDigest> DigestOfFile(const std::string& path);

}  // namespace pellora::packagesig
