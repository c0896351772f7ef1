#include "launcher/core/instance_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "launcher/core/launch_token.h"
#include "internal/logger/logger.h"

namespace pellora::core {
namespace {

constexpr std::string_view kRequest = "present";
// The longest request: "present", a blank, a token, the line's end.
constexpr size_t kMaxRequestSize = kRequest.size() + 1 + kMaxLaunchTokenSize + 1;

struct Reply {
  PresentOutcome outcome;
  std::string_view line;
};
constexpr Reply kReplies[] = {
    {PresentOutcome::BroughtToFront, "presented\n"},
    {PresentOutcome::AskedForAttention, "attention\n"},
    {PresentOutcome::WindowClosed, "closed\n"},
};
constexpr size_t kMaxReplySize = 16;

// How long the running launcher waits for the second start's line.
constexpr int kRequestTimeoutMs = 2000;
// How long the second start waits for the answer: the window's main loop
// has the request first, and the desktop a moment to activate the window.
constexpr int kReplyTimeoutMs = 8000;
// A launcher started a moment ago opens its socket once its window exists;
// until then the second start asks again this often.
constexpr auto kRetryEvery = std::chrono::milliseconds(100);

Error SysError(const std::string& what, int err) { return Error(what + ": " + std::strerror(err)); }

// A directory of this user that nobody else can write into; `name` for the
// messages.
Status CheckPrivate(int fd, const std::string& name, mode_t othersMask) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return SysError("stat " + name, errno);
  if (!S_ISDIR(st.st_mode)) return Error(name + " is not a directory");
  if (st.st_uid != geteuid()) return Error(name + " belongs to another user");
  if ((st.st_mode & othersMask) != 0) return Error(name + " is open to other users");
  return {};
}

// $XDG_RUNTIME_DIR: this user's and writable by nobody else.
Result<UniqueFd> OpenRuntimeDir() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || runtime[0] != '/') return Error("XDG_RUNTIME_DIR is not set to an absolute path");
  const std::string runtimeName = std::string("$XDG_RUNTIME_DIR (") + runtime + ")";
  UniqueFd base(open(runtime, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!base.valid()) return SysError("open " + runtimeName, errno);
  if (Status ok = CheckPrivate(base.get(), runtimeName, 022); !ok) return ok.error();
  return base;
}

// The private directory "pellora" in it, made when `create`. Opened without
// following links, so the socket's path below is the checked one. `missing`
// tells a directory not made yet apart from every other failure.
Result<UniqueFd> OpenInstanceDir(int base, bool create, bool* missing = nullptr) {
  const std::string dirName = std::string("$XDG_RUNTIME_DIR/") + kInstanceDirName;
  if (create && mkdirat(base, kInstanceDirName, 0700) != 0 && errno != EEXIST)
    return SysError("mkdir " + dirName, errno);
  UniqueFd dir(openat(base, kInstanceDirName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir.valid()) {
    if (errno == ENOENT && missing) *missing = true;
    if (errno == ELOOP || errno == ENOTDIR) return Error(dirName + " is not a directory");
    return SysError("open " + dirName, errno);
  }
  if (Status ok = CheckPrivate(dir.get(), dirName, 077); !ok) return ok.error();
  return dir;
}

// The socket's address through the opened directory: short whatever the
// directory's own path, and never a path that a link could redirect.
Result<sockaddr_un> AddressIn(int dir) {
  sockaddr_un address {};
  address.sun_family = AF_UNIX;
  const std::string path = "/proc/self/fd/" + std::to_string(dir) + "/" + kInstanceSocketName;
  if (path.size() >= sizeof address.sun_path) return Error("socket path too long: " + path);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

bool WaitFor(int fd, short events, int timeoutMs) {
  pollfd p{fd, events, 0};
  int r;
  do r = poll(&p, 1, timeoutMs);
  while (r < 0 && errno == EINTR);
  return r == 1 && (p.revents & events) != 0;
}

// One line of at most `limit` bytes, or "" when none came in time.
std::string ReadLine(int fd, size_t limit, int timeoutMs) {
  std::string line;
  char c;
  while (line.size() < limit && WaitFor(fd, POLLIN, timeoutMs)) {
    ssize_t n = read(fd, &c, 1);
    if (n <= 0) break;
    line.push_back(c);
    if (c == '\n') return line;
  }
  return "";
}

bool WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(size_t(n));
  }
  return true;
}

// The token of a well-formed request ("" for none), or nothing.
std::optional<std::string> ParseRequest(std::string_view line) {
  if (line.empty() || line.back() != '\n') return std::nullopt;
  line.remove_suffix(1);
  if (line == kRequest) return std::string();
  if (line.substr(0, kRequest.size()) != kRequest || line.size() <= kRequest.size() + 1 ||
      line[kRequest.size()] != ' ')
    return std::nullopt;
  std::string_view token = line.substr(kRequest.size() + 1);
  if (!IsValidLaunchToken(token)) return std::nullopt;
  return std::string(token);
}

}  // namespace

Result<std::unique_ptr<InstanceListener>> InstanceListener::Start(Presenter present) {
  Result<UniqueFd> base = OpenRuntimeDir();
  if (!base) return base.error();
  Result<UniqueFd> dir = OpenInstanceDir(base->get(), true);
  if (!dir) return dir.error();
  Result<sockaddr_un> address = AddressIn(dir->get());
  if (!address) return address.error();

  // Only the launcher that passed the instance check gets here, so a socket
  // left at the name is a crashed launcher's. Anything else stays.
  struct stat st {};
  if (fstatat(dir->get(), kInstanceSocketName, &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (!S_ISSOCK(st.st_mode)) return Error(std::string(kInstanceSocketName) + " in the instance directory is not a socket");
    if (unlinkat(dir->get(), kInstanceSocketName, 0) != 0) return SysError("remove the old socket", errno);
  }
  UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket.valid()) return SysError("socket", errno);
  if (bind(socket.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0)
    return SysError("bind", errno);
  // The directory already keeps others out; the socket says so itself too.
  if (fchmodat(dir->get(), kInstanceSocketName, 0600, 0) != 0) return SysError("chmod the socket", errno);
  if (listen(socket.get(), 4) != 0) return SysError("listen", errno);
  UniqueFd stop(eventfd(0, EFD_CLOEXEC));
  if (!stop.valid()) return SysError("eventfd", errno);
  return std::unique_ptr<InstanceListener>(
      new InstanceListener(std::move(*dir), std::move(socket), std::move(stop), std::move(present)));
}

InstanceListener::InstanceListener(UniqueFd dir, UniqueFd socket, UniqueFd stop, Presenter present)
    : dir_(std::move(dir)), socket_(std::move(socket)), stop_(std::move(stop)), present_(std::move(present)) {
  thread_ = std::thread([this] { Serve(); });
}

InstanceListener::~InstanceListener() {
  const uint64_t one = 1;
  (void)!write(stop_.get(), &one, sizeof one);
  thread_.join();
  (void)unlinkat(dir_.get(), kInstanceSocketName, 0);
}

void InstanceListener::Serve() {
  for (;;) {
    pollfd fds[2] = {{socket_.get(), POLLIN, 0}, {stop_.get(), POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      logger::Error(std::string("Instance socket stopped: ") + std::strerror(errno));
      return;
    }
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    UniqueFd connection(accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (connection.valid()) Answer(connection.get());
  }
}

void InstanceListener::Answer(int connection) {
  ucred peer {};
  socklen_t size = sizeof peer;
  if (getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != geteuid()) return;
  std::optional<std::string> token = ParseRequest(ReadLine(connection, kMaxRequestSize, kRequestTimeoutMs));
  if (!token) return;
  logger::Info(std::string("Another start asked for the window: bringing it to the front (") +
               (token->empty() ? "without a launch token" : "with its launch token") + ")");
  std::optional<PresentOutcome> outcome = present_(*token);
  if (!outcome) return;
  for (const Reply& r : kReplies)
    if (r.outcome == *outcome) (void)WriteAll(connection, r.line);
}

Result<PresentOutcome> AskRunningInstanceToPresent(const std::string& launchToken,
                                                   std::chrono::milliseconds waitForSocket) {
  if (!launchToken.empty() && !IsValidLaunchToken(launchToken)) return Error("the launch token is not usable");
  const std::string request = std::string(kRequest) + (launchToken.empty() ? "" : " " + launchToken) + "\n";
  Result<UniqueFd> base = OpenRuntimeDir();
  if (!base) return base.error();
  const auto deadline = std::chrono::steady_clock::now() + waitForSocket;
  for (;;) {
    bool missing = false;
    Result<UniqueFd> dir = OpenInstanceDir(base->get(), false, &missing);
    Error tried;
    if (!dir) {
      // Only a directory not made yet is worth waiting for.
      if (!missing) return dir.error();
      tried = dir.error();
    } else {
      Result<sockaddr_un> address = AddressIn(dir->get());
      if (!address) return address.error();
      UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
      if (!socket.valid()) return SysError("socket", errno);
      if (connect(socket.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0) {
        if (!WriteAll(socket.get(), request)) return SysError("send", errno);
        const std::string reply = ReadLine(socket.get(), kMaxReplySize, kReplyTimeoutMs);
        for (const Reply& r : kReplies)
          if (reply == r.line) return r.outcome;
        return Error("the running launcher did not answer");
      }
      const int err = errno;
      if (err != ENOENT && err != ECONNREFUSED) return SysError("connect", err);
      tried = Error("the running launcher has no socket open");
    }
    if (std::chrono::steady_clock::now() >= deadline) return tried;
    std::this_thread::sleep_for(kRetryEvery);
  }
}

}  // namespace pellora::core
