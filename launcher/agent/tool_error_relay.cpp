#include "launcher/agent/tool_error_relay.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "launcher/agent/failure_cause.h"

namespace pellora::agent {
namespace {

// Enough for the tool's closing lines; the progress meter before them is
// of no interest here.
constexpr size_t kTailBytes = 4096;

}  // namespace

bool ToolErrorRelay::Pump(int ms) {
  if (fd_ < 0) return false;
  struct pollfd p {fd_, POLLIN, 0};
  int r = ::poll(&p, 1, ms);
  if (r <= 0) return true;  // nothing yet (or interrupted)
  char buf[16384];
  ssize_t n = ::read(fd_, buf, sizeof buf);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  if (n <= 0) {
    fd_ = -1;
    return false;
  }
  size_.Feed(std::string_view(buf, static_cast<size_t>(n)));
  tail_.append(buf, static_cast<size_t>(n));
  if (tail_.size() > 2 * kTailBytes) tail_.erase(0, tail_.size() - kTailBytes);
  for (ssize_t off = 0; off < n;) {
    ssize_t w = ::write(STDERR_FILENO, buf + off, static_cast<size_t>(n - off));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;  // the launcher's own standard error is gone: the text is dropped
    off += w;
  }
  return true;
}

void ToolErrorRelay::Drain(int ms) {
  // Stops at the end of the output, or when nothing comes for `ms` (a child
  // of the tool may still hold the pipe open).
  while (open()) {
    struct pollfd p {fd_, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return;
    Pump(0);
  }
}

int ToolErrorRelay::httpStatus() const {
  // curl's progress meter ends its lines with carriage returns only.
  std::string lines = tail_;
  for (char& c : lines)
    if (c == '\r') c = '\n';
  return HttpErrorStatus(lines);
}

}  // namespace pellora::agent
