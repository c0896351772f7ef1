// Sealing and opening a typical 1 KB customer record: the project's cipher
// code against a bare OpenSSL EVP loop that keeps its contexts and key, on
// the same input in the same run.
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/common/result_line.h"
#include "internal/customerrecord/customer_info.h"
#include "internal/deployment/deployment.h"
#include "internal/sealedconf/seal_cipher.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kIterations = 5000;
// 60 rounds of 5000 make 300000 timed seal+opens for each side.
constexpr int kRounds = 60;  // each side, alternating round by round

// Encodes once to measure, then pads Title by what is missing from 1024 bytes: a first encoding of
// 900 bytes adds 124 letters. A longer one stays as it is.
std::string TypicalRecordText() {
  pellora::CustomerInfo r;
  r.Name = "Annette Beispiel-Musterfrau";
  r.Company = "Beispiel Logistik & Lagerhaltung GmbH";
  r.Email = "annette.beispiel@beispiel-logistik.example";
  r.Language = "de";
  r.PelloraToken = std::string(320, 'T');
  r.SessionDigest = std::string(256, 'D');
  r.DC = "eu";
  r.WebServer = "support-eu.example.org";
  r.PathForPellora = "pellora";
  r.ActiveSessionKey = "123456789";
  r.Title = "Fernwartung – Sitzung";
  const size_t size = pellora::EncodeCustomerInfo(r).size();
  if (size < 1024) r.Title.append(1024 - size, 'x');
  return pellora::EncodeCustomerInfo(r);
}

// Nanoseconds per seal+open over one round; -1 when one failed.
template <typename F>
double Round(F&& once) {
  // The clock is read only twice per round, so its own cost is spread over all iterations: 10 ms
  // for a round gives 2000 ns.
  auto start = Clock::now();
  for (int i = 0; i < kIterations; ++i)
    if (!once()) return -1;
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / kIterations;
}

// Owns the cipher and both contexts through raw pointers that the destructor frees, so an instance
// must not be copied. The buffers hold n bytes, which is the longest text Once may be given.
class BareEvp {
 public:
  BareEvp(const unsigned char* key, size_t n) : sealed_(n), opened_(n) {
    cipher_ = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
    enc_ = EVP_CIPHER_CTX_new();
    dec_ = EVP_CIPHER_CTX_new();
    // Sets cipher and key without a nonce. Once later passes null for both, which keeps them, so
    // the key setup is paid here and not in the timed loop.
    EVP_EncryptInit_ex2(enc_, cipher_, key, nullptr, nullptr);
    EVP_DecryptInit_ex2(dec_, cipher_, key, nullptr, nullptr);
  }
  ~BareEvp() {
    EVP_CIPHER_CTX_free(enc_);
    EVP_CIPHER_CTX_free(dec_);
    EVP_CIPHER_free(cipher_);
  }
  bool Once(const std::string& text) {
    const int n = static_cast<int>(text.size());
    int len = 0;
    // GCM must not reuse a nonce under the same key, so each seal draws a new one.
    if (RAND_bytes(nonce_, sizeof nonce_) != 1) return false;
    // GCM output is as long as its input and the final call adds no bytes, so n stays the sealed
    // length although len is overwritten. The tag can be read only after that final call.
    if (EVP_EncryptInit_ex2(enc_, nullptr, nullptr, nonce_, nullptr) != 1 ||
        EVP_EncryptUpdate(enc_, sealed_.data(), &len, reinterpret_cast<const unsigned char*>(text.data()), n) != 1 ||
        EVP_EncryptFinal_ex(enc_, sealed_.data() + len, &len) != 1 ||
        EVP_CIPHER_CTX_ctrl(enc_, EVP_CTRL_GCM_GET_TAG, 16, tag_) != 1)
      return false;
    // The tag has to be set before the final call, which fails when it does not match.
    if (EVP_DecryptInit_ex2(dec_, nullptr, nullptr, nonce_, nullptr) != 1 ||
        EVP_DecryptUpdate(dec_, opened_.data(), &len, sealed_.data(), n) != 1 ||
        EVP_CIPHER_CTX_ctrl(dec_, EVP_CTRL_GCM_SET_TAG, 16, tag_) != 1 ||
        EVP_DecryptFinal_ex(dec_, opened_.data() + len, &len) != 1)
      return false;
    return std::memcmp(opened_.data(), text.data(), text.size()) == 0;
  }

 private:
  EVP_CIPHER* cipher_;
  EVP_CIPHER_CTX* enc_;
  EVP_CIPHER_CTX* dec_;
  std::vector<unsigned char> sealed_, opened_;
  unsigned char nonce_[12];
  unsigned char tag_[16];
};

}  // namespace

int main() {
  const std::string text = TypicalRecordText();
  const auto& key = pellora::deployment::ConfKey();

  // Compares the opened text like the peer does, so both sides pay for the check; a failure or
  // mismatch makes Round return -1.
  auto ours = [&] {
    auto sealed = pellora::sealedconf::Encrypt(text, key);
    if (!sealed) return false;
    auto opened = pellora::sealedconf::Decrypt(*sealed, key);
    return opened && *opened == text;
  };
  BareEvp bare(key.data(), text.size());
  auto peer = [&] { return bare.Once(text); };

  // Warm both up, then alternate round by round, who goes first too, so
  // that neither gets the quieter moments of a shared machine; the best
  // round of each is its cost with the least disturbance.
  Round(ours);
  Round(peer);
  double a = 1e300, b = 1e300;
  for (int i = 0; i < kRounds; ++i) {
    // Even rounds run ours first, odd rounds the peer. The minimums below undo the swap: at i = 1,
    // second is ours and goes into a.
    const double first = i % 2 ? Round(peer) : Round(ours);
    const double second = i % 2 ? Round(ours) : Round(peer);
    // Must come before the minimums, which would otherwise take -1 for the fastest round.
    if (first < 0 || second < 0) a = b = -1;
    if (a < 0) break;
    a = std::min(a, i % 2 ? second : first);
    b = std::min(b, i % 2 ? first : second);
  }
  if (a < 0 || b < 0) {
    std::fprintf(stderr, "bench_seal: a seal+open failed\n");
    return 1;
  }
  // Below 1 means the project is faster; 2400 ns against 2000 ns gives 1.2, which still meets the
  // goal.
  const double ratio = a / b;
  std::printf("record: %zu bytes of JSON, %d seal+open per round, best of %d interleaved rounds each\n",
              text.size(), kIterations, kRounds);
  std::printf("sealedconf Encrypt+Decrypt: %8.0f ns per seal+open\n", a);
  std::printf("bare OpenSSL EVP loop:      %8.0f ns per seal+open\n", b);
  std::printf("ratio: %.3f (goal <= 1.2): %s\n", ratio, ratio <= 1.2 ? "met" : "missed");
  pellora::bench::PrintResult("seal+open of a 1 KB record", a, b, "ns", 0, "ratio <= 1.20");
  // A missed goal also ends with 0; only a failed seal or open gives 1.
  return 0;
}
