#include "launcher/agent/package_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "launcher/agent/console.h"
#include "launcher/agent/owned_fd.h"

namespace pellora::agent {
namespace {

constexpr size_t kReadPiece = 32768;
constexpr int kBarWidth = 40;

void DrawBar(std::ostream& out, int percent) {
  std::string bar(static_cast<size_t>(percent * kBarWidth / 100), '=');
  char line[kBarWidth + 16];
  std::snprintf(line, sizeof line, "\r[%-*s] %3d%%", kBarWidth, bar.c_str(), percent);
  Print(out, line);
}

// Grows `buf` to hold at least `need` bytes, keeping the first `used`.
void Grow(PackageBuffer& buf, size_t& capacity, size_t need) {
  size_t next = std::max(need, capacity * 2);
  auto bigger = std::make_unique_for_overwrite<char[]>(next);
  if (buf.size) std::memcpy(bigger.get(), buf.data.get(), buf.size);
  buf.data = std::move(bigger);
  capacity = next;
}

}  // namespace

std::optional<PackageBuffer> ReadPackageWithProgress(const std::string& path, std::ostream& out) {
  OwnedFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    int err = errno;
    Print(out, "Error opening downloaded file: open " + path + ": " + std::strerror(err) + "\n");
    return std::nullopt;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    int err = errno;
    Print(out, "Error stating downloaded file: stat " + path + ": " + std::strerror(err) + "\n");
    return std::nullopt;
  }
  const uint64_t contentLength = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
  if (contentLength > 0) {
    char line[64];
    std::snprintf(line, sizeof line, "Processing update (%.2f MB):\n",
                  static_cast<double>(contentLength) / 1024 / 1024);
    Print(out, line);
  } else {
    Print(out, "Processing update (unknown size)...\n");
  }

  // Sized from the file system up front, so the pieces land in place and the
  // buffer is never copied unless the file grows while it is read.
  PackageBuffer buf;
  size_t capacity = contentLength > 0 ? contentLength : kReadPiece;
  buf.data = std::make_unique_for_overwrite<char[]>(capacity);
  int lastPercent = -1;
  char probe[kReadPiece];
  for (;;) {
    const bool full = buf.size == capacity;
    char* into = full ? probe : buf.data.get() + buf.size;
    size_t room = full ? sizeof probe : std::min(kReadPiece, capacity - buf.size);
    ssize_t n = ::read(fd.get(), into, room);
    if (n < 0) {
      int err = errno;
      if (err == EINTR) continue;
      Print(out, "\nError reading file: read " + path + ": " + std::strerror(err) + "\n");
      return std::nullopt;
    }
    if (n == 0) break;
    if (full) {
      Grow(buf, capacity, buf.size + static_cast<size_t>(n));
      std::memcpy(buf.data.get() + buf.size, probe, static_cast<size_t>(n));
    }
    buf.size += static_cast<size_t>(n);
    if (contentLength > 0) {
      int percent = static_cast<int>(std::min<uint64_t>(buf.size * 100 / contentLength, 100));
      if (percent != lastPercent) {
        DrawBar(out, percent);
        lastPercent = percent;
      }
    }
  }
  Print(out, "\nProcessing complete.\n");
  return buf;
}

}  // namespace pellora::agent
