#pragma once
// Deployment data compiled in at build time (see cmake/DeploymentData.cmake).
#include <array>
#include <string_view>
#include <vector>

namespace pellora::deployment {

struct DataCentre {
  std::string_view code;
  std::string_view host;  // bare host name, optionally with ":port"
};

// The 32-byte key that seals and opens the configuration file.
const std::array<unsigned char, 32>& ConfKey();
// The configuration key's fingerprint: 64 lowercase hex digits of SHA-256
// over a fixed label and the key's hex digits. Each program file holds it
// after kKeyIdTag, so a package's programs can be told apart by their key
// without running them.
inline constexpr std::string_view kKeyIdTag = "PELLORA_KEY_ID=";
inline constexpr size_t kKeyIdDigits = 64;
std::string_view KeyId();
// The 30 data-centre codes in their fixed order with their hosts.
const std::vector<DataCentre>& DataCentres();
// The web server host of "com".
std::string_view DefaultHost();
// Domain appended to long unknown data-centre codes.
std::string_view InternalTestDomain();
// The product version ("0.0.0.3").
std::string_view Version();

}  // namespace pellora::deployment
