#pragma once
// Where a package's signature file is served: beside the package, its path
// with ".sig" appended. A query (signed CDN addresses carry one) stays as it
// is, after the new path; a fragment is never sent, so it goes.
#include <string>
#include <string_view>

namespace pellora::packagesig {

// "https://h/p/bin.zip?Expires=1&Signature=x#top" gives
// "https://h/p/bin.zip.sig?Expires=1&Signature=x".
std::string SignatureUrl(std::string_view packageUrl);

}  // namespace pellora::packagesig
