#include "internal/sealedconf/seal_cipher.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace pellora::sealedconf {
namespace {

constexpr size_t kChunk = size_t{1} << 30;  // EVP lengths are int

Error OpenSslError(std::string_view what) {
  std::string text(what);
  unsigned long code = ERR_get_error();
  if (code != 0) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    text += ": ";
    text += buf;
  }
  ERR_clear_error();
  return Error(std::move(text));
}

// Fetched once: the provider look-up costs more than sealing a record.
Result<const EVP_CIPHER*> Cipher() {
  static EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
  if (cipher == nullptr) return OpenSslError("cipher: AES-256-GCM is not available");
  return static_cast<const EVP_CIPHER*>(cipher);
}

// Whether two keys are equal, in time that does not depend on where they
// differ. Inline: the library's general compare costs more than the rest of
// a context's reuse.
bool SameKey(const Key& a, const Key& b) {
  uint64_t diff = 0;
  for (size_t i = 0; i < a.size(); i += sizeof(uint64_t)) {
    uint64_t x, y;
    std::memcpy(&x, a.data() + i, sizeof x);
    std::memcpy(&y, b.data() + i, sizeof y);
    diff |= x ^ y;
  }
  return diff == 0;
}

// One reusable context per thread and direction. It keeps the key schedule
// of the last key, so a new message only needs its nonce.
class Context {
 public:
  explicit Context(bool encrypt) : encrypt_(encrypt) {}
  ~Context() {
    OPENSSL_cleanse(key_.data(), key_.size());
    EVP_CIPHER_CTX_free(ctx_);
  }
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  // Ready for one message under `key` and `nonce`.
  Result<EVP_CIPHER_CTX*> Start(const Key& key, const unsigned char* nonce) {
    if (ctx_ == nullptr && (ctx_ = EVP_CIPHER_CTX_new()) == nullptr)
      return OpenSslError("cipher: cannot allocate a context");
    int done;
    if (keyed_ && SameKey(key_, key)) {
      done = EVP_CipherInit_ex2(ctx_, nullptr, nullptr, nonce, encrypt_ ? 1 : 0, nullptr);
    } else {
      Result<const EVP_CIPHER*> cipher = Cipher();
      if (!cipher) return cipher.error();
      done = EVP_CipherInit_ex2(ctx_, *cipher, key.data(), nonce, encrypt_ ? 1 : 0, nullptr);
      if (done == 1) {
        key_ = key;
        keyed_ = true;
      }
    }
    if (done != 1) {
      Forget();
      return OpenSslError("cipher: set-up failed");
    }
    return ctx_;
  }

  // After a failure the context's state is unknown: start afresh next time.
  void Forget() {
    keyed_ = false;
    OPENSSL_cleanse(key_.data(), key_.size());
    if (ctx_ != nullptr) EVP_CIPHER_CTX_reset(ctx_);
  }

 private:
  bool encrypt_;
  EVP_CIPHER_CTX* ctx_ = nullptr;
  bool keyed_ = false;
  Key key_{};
};

thread_local Context t_seal(true);
thread_local Context t_open(false);

// Runs the cipher over `n` bytes in pieces that fit an int.
bool Update(EVP_CIPHER_CTX* ctx, unsigned char* out, const unsigned char* in, size_t n) {
  while (n > 0) {
    int piece = static_cast<int>(n < kChunk ? n : kChunk);
    int written = 0;
    if (EVP_CipherUpdate(ctx, out, &written, in, piece) != 1 || written != piece) return false;
    out += piece;
    in += piece;
    n -= static_cast<size_t>(piece);
  }
  return true;
}

}  // namespace

Result<std::string> Encrypt(std::string_view plaintext, const Key& key) {
  std::string sealed(kNonceSize + plaintext.size() + kTagSize, '\0');
  auto* out = reinterpret_cast<unsigned char*>(sealed.data());
  if (RAND_bytes(out, static_cast<int>(kNonceSize)) != 1)
    return OpenSslError("crypto/rand: cannot read random bytes for the nonce");

  Result<EVP_CIPHER_CTX*> ctx = t_seal.Start(key, out);
  if (!ctx) return ctx.error();
  unsigned char* body = out + kNonceSize;
  int tail = 0;
  if (!Update(*ctx, body, reinterpret_cast<const unsigned char*>(plaintext.data()), plaintext.size()) ||
      EVP_EncryptFinal_ex(*ctx, body + plaintext.size(), &tail) != 1 ||
      EVP_CIPHER_CTX_ctrl(*ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize), body + plaintext.size()) != 1) {
    t_seal.Forget();
    return OpenSslError("cipher: sealing failed");
  }
  return sealed;
}

Result<std::string> Decrypt(std::string_view sealed, const Key& key) {
  if (sealed.size() < kNonceSize) return Error("ciphertext too short");
  if (sealed.size() < kNonceSize + kTagSize) return Error("cipher: message authentication failed");

  const auto* in = reinterpret_cast<const unsigned char*>(sealed.data());
  const size_t n = sealed.size() - kNonceSize - kTagSize;
  Result<EVP_CIPHER_CTX*> ctx = t_open.Start(key, in);
  if (!ctx) return ctx.error();

  std::string plaintext(n, '\0');
  auto* out = reinterpret_cast<unsigned char*>(plaintext.data());
  unsigned char tag[kTagSize];
  std::copy(in + kNonceSize + n, in + sealed.size(), tag);
  int tail = 0;
  if (!Update(*ctx, out, in + kNonceSize, n) ||
      EVP_CIPHER_CTX_ctrl(*ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag) != 1) {
    t_open.Forget();
    OPENSSL_cleanse(out, n);
    return OpenSslError("cipher: opening failed");
  }
  if (EVP_DecryptFinal_ex(*ctx, out + n, &tail) != 1) {
    // Not a fault of the context; the next message may reuse it.
    ERR_clear_error();
    OPENSSL_cleanse(out, n);
    return Error("cipher: message authentication failed");
  }
  return plaintext;
}

}  // namespace pellora::sealedconf
