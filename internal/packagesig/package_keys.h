#pragma once
// The public keys this build was configured with (PEM text), or empty when
// it has none: without a key, packages are used unsigned as before.
#include <string_view>

namespace pellora::packagesig {

// Signs bin.zip and upgrader.zip.
std::string_view ReleasePublicKey();
// Signs the agent package.
std::string_view AgentPublicKey();

}  // namespace pellora::packagesig
