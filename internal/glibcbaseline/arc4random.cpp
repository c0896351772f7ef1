// The C++ runtime linked into the programs refers to arc4random (for
// std::random_device), which glibc has only from 2.36 on. The programs carry
// their own, read from the kernel's random source as glibc's is, so that they
// need nothing newer than glibc 2.34.
#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

// Hidden: the program's own calls bind here, but the libraries the toolkit
// loads keep glibc's.
extern "C" __attribute__((visibility("hidden"))) uint32_t arc4random(void) noexcept {
  uint32_t value = 0;
  auto* bytes = reinterpret_cast<unsigned char*>(&value);
  size_t done = 0;
  while (done < sizeof value) {
    ssize_t n = ::getrandom(bytes + done, sizeof value - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // As glibc's: no random source is no way to go on.
      std::abort();
    }
    done += static_cast<size_t>(n);
  }
  return value;
}
