#include "internal/sealedconf/sealed_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "logger/logger.h"

namespace pellora::sealedconf {
namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

bool ReadWhole(const std::string& path, std::string& out) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return false;
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return false;
  out.clear();
  if (st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out.append(buf, static_cast<size_t>(n));
  }
}

}  // namespace

Result<std::string> OpenSealedFile(const std::string& path, const Key& key) {
  std::string sealed;
  if (!ReadWhole(path, sealed)) return Error("Application Error 800");
  Result<std::string> plaintext = Decrypt(sealed, key);
  if (!plaintext) {
    logger::Error("Error decrypting data: " + plaintext.error().text());
    return Error("Application Error 600");
  }
  return plaintext;
}

}  // namespace pellora::sealedconf
