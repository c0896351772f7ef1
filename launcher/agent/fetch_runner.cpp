#include "launcher/agent/fetch_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <optional>
#include <thread>
#include <utility>

#include "internal/fd/unique_fd.h"
#include "internal/process/process.h"
#include "launcher/agent/announced_size.h"
#include "launcher/agent/failure_cause.h"
#include "launcher/agent/fetch_address.h"
#include "launcher/agent/tool_error_relay.h"

namespace pellora::agent {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Time a stopped tool gets between SIGTERM and SIGKILL.
constexpr milliseconds kTerminateGrace{2000};
// A check answer is a small JSON object; anything far larger is not one,
// and is not held in memory.
constexpr size_t kMaxAnswerBytes = 4u << 20;
// How often a download's file is looked at, and a cancellation.
constexpr milliseconds kSampleEvery{250};
constexpr const char* kCancelled = "cancelled";
// As many redirects as the programs' own HTTPS client follows.
constexpr int kMaxRedirects = 10;
// wget prints the response headers at the start of its log; this much is
// enough to find them.
constexpr size_t kMaxHeaderLogBytes = 1u << 20;

std::string Seconds(milliseconds d) {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(d).count();
  if (s < 1) return std::to_string(d.count()) + " ms";
  return std::to_string(s) + (s == 1 ? " second" : " seconds");
}

std::string Bytes(long long n) {
  if (n >= (1LL << 20) && n % (1LL << 20) == 0) return std::to_string(n >> 20) + " MiB";
  return std::to_string(n) + " bytes";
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

// The exit as the console and the log show it, with the service's error
// status when the tool saw one.
Error Failed(const process::ExitInfo& exit, int httpStatus) {
  if (httpStatus >= 400) return Error(exit.text() + " (HTTP status " + std::to_string(httpStatus) + ")");
  return Error(exit.text());
}

void Tell(FetchFailure* why, FetchFailure failure) {
  if (why) *why = failure;
}


// wget's messages for one run, written to a private file so the response
// headers can be read; shown on standard error afterwards.
class WgetLog {
 public:
  static Result<WgetLog> Create() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/pellora-fetch-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr)
      return Error("cannot make a directory for wget's messages: " + std::string(std::strerror(errno)));
    WgetLog log;
    log.dir_ = pattern;
    return log;
  }
  WgetLog() = default;
  WgetLog(WgetLog&& o) noexcept : dir_(std::exchange(o.dir_, std::string())) {}
  WgetLog& operator=(WgetLog&&) = delete;
  ~WgetLog() {
    if (dir_.empty()) return;
    ::unlink(path().c_str());
    ::rmdir(dir_.c_str());
  }
  std::string path() const { return dir_ + "/wget.log"; }

  // Copies the messages to standard error and returns their start.
  std::string PassOn() const {
    UniqueFd fd(::open(path().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    std::string head;
    if (!fd.valid()) return head;
    char buf[65536];
    for (;;) {
      ssize_t n = ::read(fd.get(), buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      if (head.size() < kMaxHeaderLogBytes) head.append(buf, static_cast<size_t>(n));
      for (ssize_t done = 0; done < n;) {
        ssize_t w = ::write(STDERR_FILENO, buf + done, static_cast<size_t>(n - done));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;
        done += w;
      }
    }
    return head;
  }

 private:
  std::string dir_;
};

// Where a redirect answer of one wget run points: nullopt when the run
// ended with anything but a redirect.
Result<std::optional<std::string>> RedirectTarget(const std::string& url, const std::string& log) {
  // wget prints each header of the answer on a line of its own, indented by
  // two blanks; the status line first.
  int status = 0;
  std::string location;
  size_t at = 0;
  while (at < log.size()) {
    size_t end = log.find('\n', at);
    if (end == std::string::npos) end = log.size();
    std::string_view line(log.data() + at, end - at);
    at = end + 1;
    if (line.substr(0, 7) == "  HTTP/") {
      size_t blank = line.find(' ', 7);
      status = blank == std::string_view::npos ? 0 : std::atoi(std::string(line.substr(blank + 1, 3)).c_str());
      location.clear();
    } else if (line.size() > 11 && strncasecmp(line.data(), "  Location:", 11) == 0 && location.empty()) {
      location = std::string(line.substr(11));
    }
  }
  if (status < 300 || status > 399 || location.find_first_not_of(" \t\r") == std::string::npos)
    return std::optional<std::string>();
  std::string next = ResolveRedirect(url, location);
  if (!IsHttpsUrl(next))
    return Error("refused a redirect to an address that is not https: " + AddressForMessages(next));
  return std::optional<std::string>(next);
}

// The command for one address; wget writes its messages to `log`.
std::vector<std::string> ArgvFor(const FetchCommand& cmd, const std::string& url, const WgetLog* log) {
  std::vector<std::string> argv(cmd.argv.begin(), cmd.argv.end() - 1);
  if (log) argv.push_back("--output-file=" + log->path());
  argv.push_back(url);
  return argv;
}

struct Run {
  process::ExitInfo exit;
  std::string output;
  int httpStatus = 0;  // of an error answer the tool's messages name
};

// Runs `once` for the command's address and, with wget, again for each
// https address it is redirected to.
template <typename Once>
Result<Run> FollowingRedirects(const FetchCommand& cmd, Once once) {
  std::string url = cmd.argv.back();
  for (int redirects = 0;; ++redirects) {
    std::optional<WgetLog> log;
    if (cmd.redirectsByRunner) {
      auto made = WgetLog::Create();
      if (!made) return made.error();
      log.emplace(std::move(*made));
    }
    Result<Run> run = once(ArgvFor(cmd, url, log ? &*log : nullptr), log ? log->path() : std::string());
    if (!log) return run;
    const std::string messages = log->PassOn();
    if (!run || run->exit.success()) return run;
    run->httpStatus = HttpErrorStatus(messages);
    auto next = RedirectTarget(url, messages);
    if (!next) return next.error();
    if (!*next) return run;
    if (redirects == kMaxRedirects) return Error("more than " + std::to_string(kMaxRedirects) + " redirects");
    url = **next;
  }
}

}  // namespace

Result<std::string> RunCheckCommand(const FetchCommand& cmd, milliseconds limit, FetchFailure* failure,
                                    const Cancellation* cancel) {
  Tell(failure, {});
  const auto deadline = Clock::now() + limit;
  auto once = [&](std::vector<std::string> argv, const std::string&) -> Result<Run> {
    process::Command command;
    command.argv = std::move(argv);
    command.out = process::Stream::Pipe;
    command.err = process::Stream::Inherit;
    auto child = process::Spawn(command);
    if (!child) return child.error();
    UniqueFd exitFd = ExitFd(child->pid());
    auto stop = [&](std::string why) -> Error {
      child->closeOutput();
      child->Terminate(kTerminateGrace);
      return Error(why + "; stopped");
    };
    auto timedOut = [&] {
      Tell(failure, {FetchCause::Network, 0});
      return stop("no answer within " + Seconds(limit));
    };

    Run run;
    char buf[65536];
    for (;;) {
      if (IsCancelled(cancel)) return stop(kCancelled);
      int wait = std::min(MillisUntil(deadline), static_cast<int>(kSampleEvery.count()));
      if (wait == 0) return timedOut();
      struct pollfd p {child->outputFd(), POLLIN, 0};
      int r = ::poll(&p, 1, wait);
      if (r < 0 && errno != EINTR) return Error(std::string("poll: ") + std::strerror(errno));
      if (r <= 0) continue;
      ssize_t n = ::read(child->outputFd(), buf, sizeof buf);
      if (n > 0) {
        run.output.append(buf, static_cast<size_t>(n));
        if (run.output.size() > kMaxAnswerBytes) return stop("answer larger than 4 MiB");
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      break;  // end of output
    }
    child->closeOutput();
    for (;;) {
      if (IsCancelled(cancel)) return stop(kCancelled);
      int wait = std::min(MillisUntil(deadline), static_cast<int>(kSampleEvery.count()));
      if (auto done = WaitFor(*child, exitFd, wait)) {
        run.exit = *done;
        return run;
      }
      if (wait == 0) return timedOut();
    }
  };
  Result<Run> run = FollowingRedirects(cmd, once);
  if (!run) return run.error();
  if (!run->exit.success()) {
    Tell(failure, FetchFailureOf(cmd.tool, run->exit.status, run->httpStatus));
    return Failed(run->exit, run->httpStatus);
  }
  return std::move(run->output);
}

Status RunDownloadCommand(const FetchCommand& cmd, const std::string& outFile, const DownloadBounds& bounds,
                          const DownloadProgress& progress, FetchFailure* failure, const Cancellation* cancel) {
  Tell(failure, {});
  const auto start = Clock::now();
  const bool capped = bounds.total.count() > 0;
  const auto deadline = start + bounds.total;
  auto once = [&](std::vector<std::string> argv, const std::string& logPath) -> Result<Run> {
    // The announced size comes from the tool's messages: curl's pass through
    // a pipe to the launcher's standard error, wget's go to its log file,
    // which is read as it grows.
    const bool relayed = progress && logPath.empty();
    process::Command command;
    command.argv = std::move(argv);
    command.out = process::Stream::Inherit;
    command.err = relayed ? process::Stream::Pipe : process::Stream::Inherit;
    auto child = process::Spawn(command);
    if (!child) return child.error();
    UniqueFd exitFd = ExitFd(child->pid());
    ToolErrorRelay relay(relayed ? child->outputFd() : -1);
    UniqueFd logFd;
    AnnouncedSize logged;
    auto announced = [&]() -> long long {
      if (!progress) return -1;
      if (relayed) return relay.announced();
      if (!logFd.valid()) logFd.reset(::open(logPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
      char buf[16384];
      for (ssize_t n; logFd.valid() && (n = ::read(logFd.get(), buf, sizeof buf)) > 0;)
        logged.Feed(std::string_view(buf, static_cast<size_t>(n)));
      return logged.bytes();
    };
    long long lastAnnounced = -1;
    // Every limit but the size is the connection's.
    auto stop = [&](std::string why) -> Error {
      child->Terminate(kTerminateGrace);
      Tell(failure, {FetchCause::Network, 0});
      return Error(why + "; stopped");
    };
    auto sizeNow = [&]() -> long long {
      struct stat st {};
      return ::stat(outFile.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
    };
    // Sizes of the last window, oldest first; the front is the newest
    // sample at least a window old once there is one. The speed is judged
    // from the first data on, so a slow start to answer is the stall rule's.
    struct Sample {
      Clock::time_point at;
      long long size;
    };
    auto lastChange = Clock::now();
    long long lastSize = sizeNow();
    bool flowing = false;
    std::deque<Sample> samples;
    const long long leastGrowth = bounds.minBytesPerSecond * bounds.window.count() / 1000;
    for (;;) {
      int wait = static_cast<int>(kSampleEvery.count());
      if (capped) wait = std::min(wait, MillisUntil(deadline));
      if (relay.open()) {
        relay.Pump(wait);  // the wait for the tool's end happens here
        wait = 0;
      }
      if (auto done = WaitFor(*child, exitFd, wait)) {
        relay.Drain(100);
        if (progress) progress(sizeNow(), announced());
        return Run{*done, {}, relay.httpStatus()};
      }
      const auto now = Clock::now();
      const long long size = sizeNow();
      if (progress) {
        const long long told = announced();
        if (size != lastSize || told != lastAnnounced) progress(size, told);
        lastAnnounced = told;
      }
      if (IsCancelled(cancel)) return stop(kCancelled);
      if (size > bounds.maxBytes) {
        Error tooLarge = stop("larger than " + Bytes(bounds.maxBytes));
        Tell(failure, {FetchCause::TooLarge, 0});
        return tooLarge;
      }
      if (capped && now >= deadline) return stop("not finished within " + Seconds(bounds.total));
      if (size != lastSize) {
        lastSize = size;
        lastChange = now;
        flowing = true;
      }
      if (now - lastChange >= bounds.window) return stop("no data received for " + Seconds(bounds.window));
      if (!flowing || bounds.minBytesPerSecond <= 0) continue;
      samples.push_back({now, size});
      while (samples.size() > 1 && samples[1].at <= now - bounds.window) samples.pop_front();
      if (samples.front().at <= now - bounds.window && size - samples.front().size < leastGrowth)
        return stop("slower than " + std::to_string(bounds.minBytesPerSecond) + " bytes per second for " +
                    Seconds(bounds.window));
    }
  };
  Result<Run> run = FollowingRedirects(cmd, once);
  if (!run) return run.error();
  if (!run->exit.success()) {
    const FetchFailure why = FetchFailureOf(cmd.tool, run->exit.status, run->httpStatus);
    Tell(failure, why);
    // curl stops at its own --max-filesize, before the size above is seen
    // when the answer says its length; from curl 8.14 on also when it does
    // not. Either way the package was over the cap.
    if (why.cause == FetchCause::TooLarge) return Error("larger than " + Bytes(kMaxPackageBytes) + "; stopped");
    return Failed(run->exit, run->httpStatus);
  }
  Tell(failure, {});
  return Status::Ok();
}

}  // namespace pellora::agent
