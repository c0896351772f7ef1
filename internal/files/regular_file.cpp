#include "internal/files/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace pellora::files {

OpenedFile OpenRegularFile(const std::string& path) {
  using Kind = FileFailure::Kind;
  OpenedFile opened;
  // Non-blocking, so that a FIFO without a writer is looked at instead of
  // waited for; O_NOCTTY, so that a terminal never becomes ours.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid()) {
    // With O_NOFOLLOW, ELOOP means the last part of the path is a link.
    opened.failure = errno == ELOOP ? FileFailure{Kind::kLink, "open", ELOOP} : FileFailure{Kind::kSystem, "open", errno};
    return opened;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    opened.failure = {Kind::kSystem, "stat", errno};
    return opened;
  }
  if (!S_ISREG(st.st_mode)) {
    opened.failure = {Kind::kNotRegular, "open", 0};
    return opened;
  }
  opened.fd = std::move(fd);
  opened.size = st.st_size;
  return opened;
}

FileText ReadRegularFile(const std::string& path, size_t maxBytes) {
  FileText result;
  OpenedFile opened = OpenRegularFile(path);
  if (!opened.ok()) {
    result.failure = opened.failure;
    return result;
  }
  std::string text;
  if (opened.size > 0) text.reserve(std::min(static_cast<size_t>(opened.size), maxBytes + 1));
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(opened.fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      result.failure = {FileFailure::Kind::kSystem, "read", errno};
      return result;
    }
    if (n == 0) break;
    if (text.size() + static_cast<size_t>(n) > maxBytes) {
      result.failure = {FileFailure::Kind::kTooLarge, "read", 0};
      return result;
    }
    text.append(buf, static_cast<size_t>(n));
  }
  result.text = std::move(text);
  return result;
}

}  // namespace pellora::files
