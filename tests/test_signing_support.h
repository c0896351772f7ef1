/*
 * Makes key pairs, PEM public keys and signature files with OpenSSL. SignedFor ties the helpers
 * together: it digests the package, builds the manifest text, signs exactly those bytes and stores
 * manifest and signature as base64 in one JSON object. Key owns its EVP_PKEY, while the other
 * helpers only borrow the raw pointer.
 */
#pragma once
// Ed25519 keys made for a test, and signature files written the way
// tools/signpackage writes them.
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "internal/packagesig/base64_text.h"
#include "internal/packagesig/package_digest.h"

namespace signing_test {

struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;

inline Key MakeKey(int type = EVP_PKEY_ED25519) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(type, nullptr);
  EVP_PKEY* key = nullptr;
  EXPECT_EQ(EVP_PKEY_keygen_init(ctx), 1);
  // An EC key needs its curve before the key is generated; Ed25519 has no parameters to set.
  if (type == EVP_PKEY_EC) EVP_PKEY_CTX_set_ec_paramgen_curve_nid(ctx, NID_X9_62_prime256v1);
  EXPECT_EQ(EVP_PKEY_keygen(ctx, &key), 1);
  EVP_PKEY_CTX_free(ctx);
  return Key(key);
}

inline std::string PublicPem(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PUBKEY(bio, key);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  // data points into the BIO's own memory, so the copy must be made before BIO_free.
  std::string pem(data, static_cast<size_t>(n));
  BIO_free(bio);
  return pem;
}

inline std::string Sign(EVP_PKEY* key, const std::string& message) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  unsigned char sig[64];
  size_t len = sizeof sig;
  // Ed25519 does its own hashing, so no digest is named and the message is signed in one call; the
  // signature is 64 bytes long.
  EXPECT_EQ(EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key), 1);
  EXPECT_EQ(EVP_DigestSign(ctx, sig, &len, reinterpret_cast<const unsigned char*>(message.data()), message.size()), 1);
  EVP_MD_CTX_free(ctx);
  return std::string(reinterpret_cast<char*>(sig), len);
}

inline std::string ManifestText(const std::string& file, const pellora::packagesig::PackageDigest& d,
                            const std::string& version) {
  // Values go in unescaped, so file and version must not contain quotes or backslashes.
  return "{\"file\": \"" + file + "\", \"sha256\": \"" + d.sha256 + "\", \"size\": " + std::to_string(d.size) +
         ", \"version\": \"" + version + "\"}";
}

inline std::string SignatureFileText(const std::string& manifest, const std::string& signature) {
  using pellora::packagesig::EncodeBase64;
  return "{\"manifest\": \"" + EncodeBase64(manifest) + "\", \"signature\": \"" + EncodeBase64(signature) + "\"}";
}

// The signature file of `package`, named `file`, at `version`.
inline std::string SignedFor(EVP_PKEY* key, const std::string& package, const std::string& file,
                             const std::string& version) {
  std::string m = ManifestText(file, pellora::packagesig::DigestOf(package), version);
  return SignatureFileText(m, Sign(key, m));
}

}  // namespace signing_test
