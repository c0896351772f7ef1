#include "launcher/core/end_signals.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "internal/logger/logger.h"

namespace pellora::core {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The handler's only way out: a byte with the signal's number.
std::atomic<int> notifyFd{-1};
std::atomic<int> received{0};

extern "C" void OnEndSignal(int sig) {
  if (received.fetch_add(1) > 0) {
    // Asked again while ending: end now.
    ::signal(sig, SIG_DFL);
    ::raise(sig);
    return;
  }
  const int saved = errno;
  const unsigned char b = static_cast<unsigned char>(sig);
  const int fd = notifyFd.load();
  if (fd >= 0) (void)!::write(fd, &b, 1);
  errno = saved;
}

int readFd = -1;  // the pipe's other end, for the watcher

}  // namespace

Result<std::unique_ptr<EndSignals>> EndSignals::Start(std::function<void(int)> onSignal) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return Error(std::string("pipe: ") + std::strerror(errno));
  UniqueFd stop(::eventfd(0, EFD_CLOEXEC));
  if (!stop.valid()) {
    ::close(fds[0]);
    ::close(fds[1]);
    return Error(std::string("eventfd: ") + std::strerror(errno));
  }
  readFd = fds[0];
  notifyFd = fds[1];
  received = 0;
  std::unique_ptr<EndSignals> s(new EndSignals(std::move(stop), std::move(onSignal)));
  struct sigaction sa {};
  sa.sa_handler = OnEndSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int sig : kSignals) ::sigaction(sig, &sa, nullptr);
  return s;
}

EndSignals::EndSignals(UniqueFd stop, std::function<void(int)> onSignal)
    : stop_(std::move(stop)), onSignal_(std::move(onSignal)) {
  thread_ = std::thread([this] { Watch(); });
}

EndSignals::~EndSignals() {
  for (int sig : kSignals) ::signal(sig, SIG_DFL);
  const uint64_t one = 1;
  (void)!::write(stop_.get(), &one, sizeof one);
  thread_.join();
  ::close(notifyFd.exchange(-1));
  ::close(readFd);
  readFd = -1;
}

void EndSignals::Watch() {
  for (;;) {
    pollfd fds[2] = {{readFd, POLLIN, 0}, {stop_.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    unsigned char sig = 0;
    if (::read(readFd, &sig, 1) != 1) continue;
    logger::Info(std::string("Signal ") + ::strsignal(sig) + " received: the launcher ends as when its window is closed");
    onSignal_(sig);
    return;  // a second signal ends the process in the handler
  }
}

}  // namespace pellora::core
