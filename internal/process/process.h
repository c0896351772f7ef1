#pragma once
// Starting other programs: directly by path or by name on PATH, never through
// a shell unless the caller names one. Built on posix_spawn.
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "internal/result/result.h"

namespace pellora::process {

// Where a child's standard stream goes.
enum class Stream {
  Null,     // the null device
  Inherit,  // the launcher's own stream
  Pipe,     // a pipe the caller reads (stdout and stderr may share one)
};

struct Command {
  std::vector<std::string> argv;  // argv[0]: a path, or a name looked up on PATH
  Stream in = Stream::Null;
  Stream out = Stream::Inherit;
  Stream err = Stream::Inherit;
  bool errToOut = false;          // stderr joins stdout's pipe (out must be Pipe)
  bool newSession = false;        // setsid(): own session, no controlling terminal
  std::string workingDirectory;   // empty: the caller's
};

// How a child ended.
struct ExitInfo {
  int status = 0;    // exit status when exited normally
  int signal = 0;    // terminating signal, 0 when it exited
  bool success() const { return signal == 0 && status == 0; }
  // "exit status N" or "signal: NAME", the wording log lines show.
  std::string text() const;
};

// A running child. Move-only; the destructor closes the pipe but neither
// waits for nor kills the child (detached children outlive their handle).
class Child {
 public:
  Child() = default;
  Child(pid_t pid, int outFd) : pid_(pid), outFd_(outFd) {}
  Child(Child&& o) noexcept { *this = std::move(o); }
  Child& operator=(Child&& o) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  pid_t pid() const { return pid_; }
  // Read end of the output pipe, -1 when no stream was piped.
  int outputFd() const { return outFd_; }
  void closeOutput();

  // Waits for the end and reaps the child.
  Result<ExitInfo> Wait();
  // Reaps the child when it has ended; nullopt while it still runs.
  std::optional<ExitInfo> TryWait();
  // SIGTERM, then SIGKILL after `grace` if it has not ended; reaps it.
  ExitInfo Terminate(std::chrono::milliseconds grace);

 private:
  pid_t pid_ = -1;
  int outFd_ = -1;
  bool reaped_ = false;
};

// The path exec would run for `name` ("" when not found). A name holding "/"
// is returned as it is when it is an executable file.
std::string FindOnPath(const std::string& name);

// Starts a child. It inherits the standard streams as `command` routes them
// and no other descriptor of this process. Errors read like
// "fork/exec NAME: No such file or directory".
Result<Child> Spawn(const Command& command);

// Starts a child and collects its piped output until it exits.
struct Captured {
  ExitInfo exit;
  std::string output;
};
Result<Captured> RunCapture(Command command);

// Starts `path args...` in a new session with all three standard streams on
// the null device, and does not wait for it. Returns the child's PID.
Result<pid_t> SpawnDetached(const std::string& path, const std::vector<std::string>& args);

}  // namespace pellora::process
