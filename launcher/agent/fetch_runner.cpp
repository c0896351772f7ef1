#include "launcher/agent/fetch_runner.h"

#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "internal/process/process.h"
#include "internal/fd/unique_fd.h"
#include "launcher/agent/tool_error_relay.h"

namespace pellora::agent {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Time a stopped tool gets between SIGTERM and SIGKILL.
constexpr milliseconds kTerminateGrace{2000};
// How often the download's progress is looked at when someone shows it.
constexpr int kProgressStepMs = 250;
// A check answer is a small JSON object; anything far larger is not one,
// and is not held in memory.
constexpr size_t kMaxAnswerBytes = 4u << 20;

std::string Seconds(milliseconds d) {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(d).count();
  if (s < 1) return std::to_string(d.count()) + " ms";
  return std::to_string(s) + (s == 1 ? " second" : " seconds");
}

int MillisUntil(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1000 * 60));
}

// A descriptor that becomes readable when the child ends (-1 when the
// kernel has none: callers then poll in short steps).
UniqueFd ExitFd(pid_t pid) {
#ifdef SYS_pidfd_open
  return UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
#else
  return UniqueFd();
#endif
}

// Waits up to `ms` for the child to end; its exit when it did.
std::optional<process::ExitInfo> WaitFor(process::Child& child, const UniqueFd& exitFd, int ms) {
  if (auto done = child.TryWait()) return done;
  if (exitFd.valid()) {
    struct pollfd p {exitFd.get(), POLLIN, 0};
    ::poll(&p, 1, ms);
  } else {
    std::this_thread::sleep_for(milliseconds(std::min(ms, 50)));
  }
  return child.TryWait();
}

Error Failed(const process::ExitInfo& exit) { return Error(exit.text()); }

}  // namespace

Result<std::string> RunCheckCommand(const FetchCommand& cmd, milliseconds limit) {
  process::Command command;
  command.argv = cmd.argv;
  command.out = process::Stream::Pipe;
  command.err = process::Stream::Inherit;
  auto child = process::Spawn(command);
  if (!child) return child.error();
  UniqueFd exitFd = ExitFd(child->pid());
  const auto deadline = Clock::now() + limit;
  auto stop = [&](std::string why) -> Error {
    child->closeOutput();
    child->Terminate(kTerminateGrace);
    return Error(why + "; stopped");
  };
  auto timedOut = [&] { return stop("no answer within " + Seconds(limit)); };

  std::string output;
  char buf[65536];
  for (;;) {
    int wait = MillisUntil(deadline);
    if (wait == 0) return timedOut();
    struct pollfd p {child->outputFd(), POLLIN, 0};
    int r = ::poll(&p, 1, wait);
    if (r < 0 && errno != EINTR) return Error(std::string("poll: ") + std::strerror(errno));
    if (r <= 0) continue;
    ssize_t n = ::read(child->outputFd(), buf, sizeof buf);
    if (n > 0) {
      output.append(buf, static_cast<size_t>(n));
      if (output.size() > kMaxAnswerBytes) return stop("answer larger than 4 MiB");
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;  // end of output
  }
  child->closeOutput();
  for (;;) {
    int wait = MillisUntil(deadline);
    if (auto done = WaitFor(*child, exitFd, wait)) {
      if (!done->success()) return Failed(*done);
      return output;
    }
    if (wait == 0) return timedOut();
  }
}

Status RunDownloadCommand(const FetchCommand& cmd, const std::string& outFile, milliseconds stallLimit,
                          const DownloadProgress& progress) {
  process::Command command;
  command.argv = cmd.argv;
  command.out = process::Stream::Inherit;
  command.err = progress ? process::Stream::Pipe : process::Stream::Inherit;
  auto child = process::Spawn(command);
  if (!child) return child.error();
  UniqueFd exitFd = ExitFd(child->pid());
  ToolErrorRelay relay(progress ? child->outputFd() : -1);
  long long lastAnnounced = -1;

  auto sizeNow = [&]() -> long long {
    struct stat st {};
    return ::stat(outFile.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
  };
  long long lastSize = sizeNow();
  auto lastChange = Clock::now();
  for (;;) {
    // Looks at the file at least once a second while the tool runs.
    int wait = MillisUntil(lastChange + stallLimit);
    int step = std::min(wait, 1000);
    if (relay.open()) {
      relay.Pump(std::min(step, kProgressStepMs));  // the wait for the tool's end happens here
      step = 0;
    }
    if (auto done = WaitFor(*child, exitFd, step)) {
      relay.Drain(100);
      if (progress) progress(sizeNow(), relay.announced());
      if (!done->success()) return Failed(*done);
      return Status::Ok();
    }
    long long size = sizeNow();
    if (progress && (size != lastSize || relay.announced() != lastAnnounced)) {
      lastAnnounced = relay.announced();
      progress(size, lastAnnounced);
    }
    if (size != lastSize) {
      lastSize = size;
      lastChange = Clock::now();
      continue;
    }
    if (Clock::now() - lastChange >= stallLimit) {
      child->Terminate(kTerminateGrace);
      return Error("no data received for " + Seconds(stallLimit) + "; stopped");
    }
  }
}

}  // namespace pellora::agent
