#pragma once
// The public keys this build was configured with (PEM texts), or none: without
// a key, packages are used unsigned as before.
#include <span>
#include <string_view>

namespace pellora::packagesig {

using PublicKeys = std::span<const std::string_view>;

// Sign bin.zip and upgrader.zip.
PublicKeys ReleasePublicKeys();
// Sign the agent package.
PublicKeys AgentPublicKeys();

}  // namespace pellora::packagesig
