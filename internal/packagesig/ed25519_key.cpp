/*
 * Reads an Ed25519 public key from PEM text and checks signatures with it. The constructor is
 * private, so a key object starts in FromPem, which hands it out only after checking its type.
 * Both methods empty OpenSSL's error queue, so a failure here cannot be mistaken for one of a
 * later OpenSSL call.
 */
#include "internal/packagesig/ed25519_key.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <limits>

namespace pellora::packagesig {
namespace {

struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

}  // namespace

void Ed25519PublicKey::Free::operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }

Result<Ed25519PublicKey> Ed25519PublicKey::FromPem(std::string_view pem) {
  // BIO_new_mem_buf takes an int length, and the cast below would not keep a larger size.
  if (pem.size() > static_cast<size_t>(std::numeric_limits<int>::max())) return Error("public key too large");
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return Error("public key: out of memory");
  EVP_PKEY* key = PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr);
  ERR_clear_error();  // the reason is ours to tell; nothing stays queued
  if (!key) return Error("no PEM public key could be read");
  // Wrapped before the type check, so the error return below frees the key too.
  Ed25519PublicKey out(key);
  if (EVP_PKEY_id(key) != EVP_PKEY_ED25519) return Error("the public key is no Ed25519 key");
  return out;
}

bool Ed25519PublicKey::Verifies(std::string_view message, std::string_view signature) const {
  // A failed allocation, a failed setup and a signature that does not match all end as false.
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  // Ed25519 hashes the message itself: no digest is named.
  bool good = ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key_.get()) == 1 &&
              EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                               reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
  ERR_clear_error();
  return good;
}

}  // namespace pellora::packagesig
