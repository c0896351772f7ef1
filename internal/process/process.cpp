/*
 * Starts programs with posix_spawn and collects how they ended. Spawn finds the program through
 * FindOnPath, sets up its streams, signals and session, and returns a Child with the process id
 * and, if one was asked for, the read end of a pipe. Wait, TryWait and Terminate share the reaped_
 * flag, so a process is reaped at most once. Destroying a Child closes the pipe but neither stops
 * the process nor waits for it. RunCapture and SpawnDetached are built on Spawn.
 */
#include "internal/process/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

extern char** environ;

namespace pellora::process {
namespace {

ExitInfo FromWaitStatus(int ws) {
  ExitInfo e;
  if (WIFEXITED(ws)) e.status = WEXITSTATUS(ws);
  if (WIFSIGNALED(ws)) e.signal = WTERMSIG(ws);
  return e;
}

// The execute bit of a directory means search permission, so access alone would accept one; hence
// the regular-file test. stat follows symbolic links, so a link to a program counts.
bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Owns the spawn attribute objects so every way out destroys them.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};

}  // namespace

std::string ExitInfo::text() const {
  if (signal != 0) {
    const char* name = sigabbrev_np(signal);
    std::string s = "signal: ";
    if (const char* desc = strsignal(signal)) s += desc; else if (name) s += name;
    return s;
  }
  return "exit status " + std::to_string(status);
}

// Leaves `o` with -1 for process and pipe, so its destructor closes nothing. The self-check keeps
// an assignment to itself from closing its own pipe.
Child& Child::operator=(Child&& o) noexcept {
  if (this != &o) {
    closeOutput();
    pid_ = std::exchange(o.pid_, -1);
    outFd_ = std::exchange(o.outFd_, -1);
    reaped_ = std::exchange(o.reaped_, false);
  }
  return *this;
}

Child::~Child() { closeOutput(); }

// The reset to -1 lets RunCapture close early and the destructor call this again without closing a
// descriptor number that may since belong to another file.
void Child::closeOutput() {
  if (outFd_ >= 0) ::close(outFd_);
  outFd_ = -1;
}

// Blocks until the process ends. Once it is reaped the system may reuse its id, so reaped_ bars
// any further wait on it.
Result<ExitInfo> Child::Wait() {
  if (pid_ < 0 || reaped_) return Error("wait: no child");
  int ws = 0;
  for (;;) {
    pid_t r = ::waitpid(pid_, &ws, 0);
    if (r == pid_) break;
    if (r < 0 && errno == EINTR) continue;
    return Error(std::string("wait: ") + std::strerror(errno));
  }
  reaped_ = true;
  return FromWaitStatus(ws);
}

// nullopt does not prove that the process is running: it also stands for no child, one already
// reaped and a failed waitpid.
std::optional<ExitInfo> Child::TryWait() {
  if (pid_ < 0 || reaped_) return std::nullopt;
  int ws = 0;
  pid_t r = ::waitpid(pid_, &ws, WNOHANG);
  if (r != pid_) return std::nullopt;
  reaped_ = true;
  return FromWaitStatus(ws);
}

ExitInfo Child::Terminate(std::chrono::milliseconds grace) {
  if (auto done = TryWait()) return *done;
  ::kill(pid_, SIGTERM);
  // The steady clock keeps a change of wall time from shortening or stretching the grace. The
  // process is polled about every 20 ms, so an early exit returns without using up the grace.
  auto deadline = std::chrono::steady_clock::now() + grace;
  while (std::chrono::steady_clock::now() < deadline) {
    if (auto done = TryWait()) return *done;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid_, SIGKILL);
  auto r = Wait();
  // When Wait fails there is no status to pass on, so the result is given as killed by SIGKILL.
  return r ? *r : ExitInfo{0, SIGKILL};
}

std::string FindOnPath(const std::string& name) {
  if (name.empty()) return "";
  if (name.find('/') != std::string::npos) return IsExecutableFile(name) ? name : "";
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  // The "<=" allows one more round after a trailing colon, whose empty entry means the current
  // directory: "/bin:" tries /bin and then ".".
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + name;
    if (IsExecutableFile(candidate)) return candidate;
    start = end + 1;
  }
  return "";
}

Result<Child> Spawn(const Command& command) {
  if (command.argv.empty()) return Error("fork/exec: no program given");
  const std::string& name = command.argv[0];
  std::string path = FindOnPath(name);
  if (path.empty()) {
    if (name.find('/') != std::string::npos) {
      // Let the error say why the given path cannot run.
      struct stat st {};
      int err = ::stat(name.c_str(), &st) != 0 ? errno : (S_ISDIR(st.st_mode) ? EISDIR : EACCES);
      return Error("fork/exec " + name + ": " + std::strerror(err));
    }
    return Error("exec: \"" + name + "\": executable file not found in $PATH");
  }

  SpawnSetup setup;
  int pipeFds[2] = {-1, -1};
  // One pipe serves output and errors alike. Its own descriptors close on exec, while the copies
  // made by dup2 below do not carry that flag and stay open in the program.
  const bool wantPipe = command.out == Stream::Pipe || command.err == Stream::Pipe;
  if (wantPipe && ::pipe2(pipeFds, O_CLOEXEC) != 0)
    return Error(std::string("pipe: ") + std::strerror(errno));

  auto route = [&](int fd, Stream s) {
    switch (s) {
      case Stream::Null:
        posix_spawn_file_actions_addopen(&setup.actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
        break;
      case Stream::Pipe:
        posix_spawn_file_actions_adddup2(&setup.actions, pipeFds[1], fd);
        break;
      case Stream::Inherit:
        break;
    }
  };
  // The pipe only carries data from the program to the caller, so a request for piped input
  // becomes /dev/null.
  route(0, command.in == Stream::Pipe ? Stream::Null : command.in);
  route(1, command.out);
  if (command.errToOut && command.out == Stream::Pipe)
    posix_spawn_file_actions_adddup2(&setup.actions, pipeFds[1], 2);
  else
    route(2, command.err);
  if (!command.workingDirectory.empty())
    posix_spawn_file_actions_addchdir_np(&setup.actions, command.workingDirectory.c_str());
  // Last: the child keeps its three streams and nothing else. Descriptors
  // opened without O_CLOEXEC (by the toolkit, the engine, any library) would
  // otherwise stay open in the Upgrader, the agent and the browser.
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);

  // Blocked and ignored signals would otherwise be inherited through exec. The empty mask and the
  // full default set below take effect only because these two flags are set.
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (command.newSession) flags |= POSIX_SPAWN_SETSID;
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&setup.attr, &none);
  posix_spawnattr_setsigdefault(&setup.attr, &all);
  posix_spawnattr_setflags(&setup.attr, flags);

  // The pointers lead into command's own strings, so those must stay unchanged until posix_spawn
  // returns. The list has to end in nullptr.
  std::vector<char*> argv;
  argv.reserve(command.argv.size() + 1);
  for (const auto& a : command.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, path.c_str(), &setup.actions, &setup.attr, argv.data(), environ);
  // The parent's copy of the write end must be closed, or a reader would never see end of file,
  // even after the program has ended.
  if (pipeFds[1] >= 0) ::close(pipeFds[1]);
  if (rc != 0) {
    if (pipeFds[0] >= 0) ::close(pipeFds[0]);
    return Error("fork/exec " + path + ": " + std::strerror(rc));
  }
  return Child(pid, pipeFds[0]);
}

Result<Captured> RunCapture(Command command) {
  // At least one stream must feed the pipe, or there would be nothing to read. A caller that asked
  // for errors alone keeps that choice.
  if (command.out != Stream::Pipe && command.err != Stream::Pipe) command.out = Stream::Pipe;
  auto child = Spawn(command);
  if (!child) return child.error();
  Captured c;
  char buf[65536];
  // Output is drained before the wait: a program that fills the pipe blocks in its write, and
  // waiting first would then never return. End of file comes once every holder of the write end
  // has closed it, so a background process the program leaves behind can prolong this loop.
  for (;;) {
    ssize_t n = ::read(child->outputFd(), buf, sizeof buf);
    if (n > 0) { c.output.append(buf, static_cast<size_t>(n)); continue; }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  child->closeOutput();
  auto exit = child->Wait();
  if (!exit) return exit.error();
  c.exit = *exit;
  return c;
}

// The program gets /dev/null for its three streams and a session of its own, so it does not depend
// on the caller's terminal. `path` also becomes argv[0], with `args` after it.
Result<pid_t> SpawnDetached(const std::string& path, const std::vector<std::string>& args) {
  Command command;
  command.argv.push_back(path);
  command.argv.insert(command.argv.end(), args.begin(), args.end());
  command.in = command.out = command.err = Stream::Null;
  command.newSession = true;
  auto child = Spawn(command);
  if (!child) return child.error();
  // Not waited for: the child is reaped by init once the launcher has gone.
  return child->pid();
}

}  // namespace pellora::process
