#include "internal/sealedconf/sealed_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "internal/fd/unique_fd.h"
#include "logger/logger.h"

namespace pellora::sealedconf {
namespace {

// A record of eleven text fields is a few kilobytes; the bound only keeps a
// file without end (a device, a growing file) from holding the program.
constexpr size_t kMaxSealedBytes = 16 << 20;

// Reads the whole file, opened without following a link and only when it is
// a regular file. nullopt with `refused` empty: it cannot be read (missing,
// no permission); with `refused` set: what stands there is no configuration
// file of ours.
std::optional<std::string> ReadWhole(const std::string& path, std::string& refused) {
  // Non-blocking, so that a FIFO without a writer is looked at instead of waited for.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ELOOP) refused = path + " is a symbolic link";
    return std::nullopt;
  }
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return std::nullopt;
  if (!S_ISREG(st.st_mode)) {
    refused = path + " is not a regular file";
    return std::nullopt;
  }
  std::string out;
  if (st.st_size > 0) out.reserve(std::min(static_cast<size_t>(st.st_size), kMaxSealedBytes + 1));
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return out;
    if (out.size() + static_cast<size_t>(n) > kMaxSealedBytes) {
      refused = path + " is larger than " + std::to_string(kMaxSealedBytes) + " bytes";
      return std::nullopt;
    }
    out.append(buf, static_cast<size_t>(n));
  }
}

}  // namespace

Result<std::string> OpenSealedFile(const std::string& path, const Key& key) {
  std::string refused;
  std::optional<std::string> sealed = ReadWhole(path, refused);
  if (!sealed) {
    if (!refused.empty()) logger::Error("Error reading configuration file: " + refused + "; it is not read");
    return Error("Application Error 800", ErrorCode::ReadFailed);
  }
  Result<std::string> plaintext = Decrypt(*sealed, key);
  if (!plaintext) {
    logger::Error("Error decrypting data: " + plaintext.error().text());
    return Error("Application Error 600");
  }
  return plaintext;
}

Error NotARecord() { return Error("Application Error 700"); }

}  // namespace pellora::sealedconf
