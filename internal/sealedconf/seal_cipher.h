#pragma once
// Sealing with AES-256-GCM: 12-byte random nonce, ciphertext, 16-byte tag,
// no additional data. Safe to call from any thread.
#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "internal/result/result.h"

namespace pellora::sealedconf {

inline constexpr size_t kNonceSize = 12;
inline constexpr size_t kTagSize = 16;
using Key = std::array<unsigned char, 32>;

// Nonce from the system's cryptographic random source, then the sealed text.
// The result is always plaintext.size() + 28 bytes long.
Result<std::string> Encrypt(std::string_view plaintext, const Key& key);

// Opens what Encrypt made. Shorter than a nonce: "ciphertext too short";
// wrong key, changed bytes or no room for the tag:
// "cipher: message authentication failed".
Result<std::string> Decrypt(std::string_view sealed, const Key& key);

}  // namespace pellora::sealedconf
