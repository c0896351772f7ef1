#pragma once
// An Ed25519 public key and the check of a signature made with its private
// half. OpenSSL's EVP interface does the cryptography.
#include <memory>
#include <string_view>

#include "internal/result/result.h"

typedef struct evp_pkey_st EVP_PKEY;

namespace pellora::packagesig {

class Ed25519PublicKey {
 public:
  // A PEM "PUBLIC KEY" block holding an Ed25519 key; any other key type is
  // an error.
  static Result<Ed25519PublicKey> FromPem(std::string_view pem);

  // Whether `signature` is this key's signature over exactly `message`.
  bool Verifies(std::string_view message, std::string_view signature) const;

 private:
  struct Free {
    void operator()(EVP_PKEY* key) const;
  };
  explicit Ed25519PublicKey(EVP_PKEY* key) : key_(key) {}
  std::unique_ptr<EVP_PKEY, Free> key_;
};

}  // namespace pellora::packagesig
