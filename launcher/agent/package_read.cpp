#include "launcher/agent/package_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "launcher/agent/console.h"
#include "internal/fd/unique_fd.h"
#include "launcher/agent/page_prefault.h"
#include "launcher/agent/progress_bar.h"

namespace pellora::agent {
namespace {

constexpr size_t kReadPiece = 32768;

}  // namespace

std::optional<PackageBuffer> ReadPackageWithProgress(const std::string& path, std::ostream& out) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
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
  ProgressBar progress(out, contentLength);

  // Sized from the file system up front, so the pieces land in place; the
  // buffer only grows (without copying) when the file grew meanwhile.
  auto reserved = PackageBuffer::Reserve(contentLength > 0 ? contentLength : kReadPiece);
  if (!reserved) {
    Print(out, "\nError reading file: " + reserved.error().text() + "\n");
    return std::nullopt;
  }
  PackageBuffer& buf = *reserved;
  PagePrefault prefault(buf.tail(), buf.room());
  char probe[kReadPiece];
  for (;;) {
    const bool full = buf.room() == 0;
    char* into = full ? probe : buf.tail();
    size_t want = full ? sizeof probe : std::min(kReadPiece, buf.room());
    ssize_t n = ::read(fd.get(), into, want);
    if (n < 0) {
      int err = errno;
      if (err == EINTR) continue;
      Print(out, "\nError reading file: read " + path + ": " + std::strerror(err) + "\n");
      return std::nullopt;
    }
    if (n == 0) break;
    if (full) {
      prefault.Stop();  // before the buffer may move
      if (Status grown = buf.Grow(std::max(buf.size() * 2, buf.size() + static_cast<size_t>(n))); !grown) {
        Print(out, "\nError reading file: " + grown.error().text() + "\n");
        return std::nullopt;
      }
      std::memcpy(buf.tail(), probe, static_cast<size_t>(n));
    }
    buf.Advance(static_cast<size_t>(n));
    progress.Update(buf.size());
  }
  Print(out, "\nProcessing complete.\n");
  return std::move(buf);
}

}  // namespace pellora::agent
