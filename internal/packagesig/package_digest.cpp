/*
 * Computes a package's SHA-256 and byte count, either over bytes in memory or over a file read in
 * 64 KiB pieces. Both ways write the hash through Hex, so they give the same text for the same
 * bytes.
 */
#include "internal/packagesig/package_digest.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "internal/fd/unique_fd.h"

namespace pellora::packagesig {
namespace {

struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// Two digits per byte, high half first: 0xAF gives "af", and the 32 bytes of a SHA-256 give 64
// characters.
std::string Hex(const unsigned char* bytes, unsigned n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < n; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  return out;
}

}  // namespace

PackageDigest DigestOf(std::string_view bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  PackageDigest d;
  if (EVP_Digest(bytes.data(), bytes.size(), md, &n, EVP_sha256(), nullptr) == 1) d.sha256 = Hex(md, n);
  d.size = bytes.size();
  return d;  // an empty hash (out of memory) matches no manifest
}

Result<PackageDigest> DigestOfFile(const std::string& path) {
  // O_NOFOLLOW makes the open fail when the last path component is a symbolic link.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.valid()) return Error("open " + path + ": " + std::strerror(errno));
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return Error("SHA-256: out of memory");
  PackageDigest d;
  char buf[1 << 16];
  for (;;) {
    ssize_t r = ::read(fd.get(), buf, sizeof buf);
    // A signal that arrives before any data was read is no failure, so the read is repeated.
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return Error("read " + path + ": " + std::strerror(errno));
    if (r == 0) break;
    if (EVP_DigestUpdate(ctx.get(), buf, static_cast<size_t>(r)) != 1) return Error("SHA-256 failed");
    // Counted from the bytes hashed and not taken from stat, so size and hash describe the same
    // bytes even if the file changes meanwhile.
    d.size += static_cast<unsigned long long>(r);
  }
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  if (EVP_DigestFinal_ex(ctx.get(), md, &n) != 1) return Error("SHA-256 failed");
  d.sha256 = Hex(md, n);
  return d;
}

}  // namespace pellora::packagesig
