#include "launcher/session/agent_launch.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <re2/re2.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <iostream>
#include <optional>
#include <string_view>
#include <thread>

#include "internal/fd/unique_fd.h"
#include "internal/process/process.h"
#include "internal/text/trim.h"
#include "launcher/agent/console.h"
#include "launcher/paths/paths.h"
#include "launcher/session/agent_output.h"
#include "launcher/session/one_agent.h"
#include "internal/logger/logger.h"

namespace pellora::session {
namespace {

// More than this many bytes printed is no clean end, even with status 0.
constexpr uint64_t kCleanOutputBytes = 10;
// Literals, not std::string globals: the launch task may still run while the
// process is ending and static objects are destroyed.
constexpr std::string_view kMarkerStart = "------------------------------------------Crash Dump Logs start";
constexpr std::string_view kMarkerEnd = "------------------------------------------Crash Dump Logs End";
static_assert(kMarkerStart.find_first_not_of('-') == 42 && kMarkerEnd.find_first_not_of('-') == 42);
// What is still read from the pipe once the agent has exited: a process it
// left behind may hold the pipe open and keep printing.
constexpr size_t kDrainAfterExitBytes = 4 << 20;

enum class Drain { More, End };

// Reads what the pipe holds now (at most `limit` bytes).
Drain ReadAvailable(int fd, AgentOutput& output, size_t limit = SIZE_MAX) {
  char buf[65536];
  size_t got = 0;
  while (got < limit) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      output.Append(std::string_view(buf, static_cast<size_t>(n)));
      got += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Drain::More;
    return Drain::End;  // end of stream or a read error
  }
  return Drain::More;
}

// Collects the agent's combined output until the stream ends, or until the
// agent has exited and what it left in the pipe has been read.
Result<process::ExitInfo> CollectUntilExit(process::Child& child, AgentOutput& output) {
  // Non-blocking mode lets ReadAvailable empty the pipe and come back; a blocking read would hang
  // there while the agent is silent.
  const int fd = child.outputFd();
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  std::optional<process::ExitInfo> exited;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    // The 250 ms timeout lets TryWait run even when nothing is printed, so an exit is noticed
    // although a leftover process keeps the pipe open.
    int r = ::poll(&p, 1, 250);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) break;
    if (r > 0 && ReadAvailable(fd, output) == Drain::End) break;
    if ((exited = child.TryWait())) {
      ReadAvailable(fd, output, kDrainAfterExitBytes);
      break;
    }
  }
  // Closed before Wait: after a poll error the agent may still be printing, and it would block on
  // a full pipe that nobody reads.
  child.closeOutput();
  output.Finish();
  if (exited) return *exited;
  return child.Wait();
}

struct RunResult {
  bool superseded = false;  // a later join's launch has taken over: not started
  bool started = false;
  bool exitedZero = false;
  // Stays "<nil>" when the run exits with status 0, so a run that printed too much is reported as
  // "Attempt 1 failed: <nil>".
  std::string errorText = "<nil>";
};

RunResult RunAgentOnce(uint64_t turn, const std::string& program, const std::vector<std::string>& args,
                       const std::string& workingDir, AgentOutput& output, const AgentStarted& started) {
  process::Command command;
  command.argv.push_back(program);
  command.argv.insert(command.argv.end(), args.begin(), args.end());
  command.in = process::Stream::Null;
  command.out = process::Stream::Pipe;
  command.errToOut = true;
  command.workingDirectory = workingDir;

  RunResult run;
  auto spawned = SpawnAgentFor(turn, command);
  if (!spawned) {
    if (started) started(Error("a later join has started its own agent"));
    run.superseded = true;
    return run;
  }
  Result<process::Child>& child = *spawned;
  if (started) started(child ? Status::Ok() : Status(child.error()));
  if (!child) {
    run.errorText = child.error().text();
    return run;
  }
  run.started = true;
  auto exit = CollectUntilExit(*child, output);
  AgentEnded(turn, child->pid());
  if (!exit) {
    run.errorText = exit.error().text();
  } else if (!exit->success()) {
    run.errorText = exit->text();
  } else {
    run.exitedZero = true;
  }
  return run;
}

void CreateWorkingDir(const std::string& dir) {
  if (::mkdir(dir.c_str(), 0755) == 0 || errno == EEXIST) return;
  agent::Print(std::cout, "Error creating temp directory: mkdir " + dir + ": " + std::strerror(errno) + "\n");
  process::Command command;
  command.argv = {"mkdir", "-p", dir};
  command.in = command.out = command.err = process::Stream::Null;
  if (auto child = process::Spawn(command)) (void)child->Wait();
}

}  // namespace

std::string AgentProgramPath() { return paths::Home() + "/.drevik/Drevik/bin/Drevik"; }
std::string AgentWorkingDir() { return paths::Home() + "/.drevik/temp"; }

std::string extractBeforeEmail(const std::string& emailText) {
  // Never destroyed, for the same reason as the marker literals.
  static const RE2* const kNameBeforeAddress = new RE2(R"((?i)(.*?)<\s*[\w\.-]+@[\w\.-]+\.\w+\s*>)");
  std::string name;
  if (RE2::PartialMatch(emailText, *kNameBeforeAddress, &name)) return std::string(text::Trim(name, text::kAsciiSpace));
  return emailText;
}

// Each entry is its own argument, so a name with spaces stays whole and an empty name still holds
// its place after -s.
std::vector<std::string> AgentArguments(const std::string& displayName, const std::string& home) {
  return {"-s", displayName, "-r", "0", "-v", "64", "-d", "false", "-t", "false", "-u", "normal", "-p", home};
}

void LaunchRemoteControl(const std::string& emailText, const std::vector<std::string>& secrets,
                         const AgentStarted& started, std::chrono::milliseconds waitBetweenRuns) {
  // Before anything of this launch: the earlier agent is gone when this one starts.
  const uint64_t turn = TakeAgentTurn();
  auto crashFile = logger::NewLogger(paths::LOG_DIR, "rds_crash.dmp");
  const bool crashFileFailed = !crashFile.ok();
  const UniqueFd crashCloser(crashFile.ok() ? *crashFile : -1);

  const std::string workingDir = AgentWorkingDir();
  CreateWorkingDir(workingDir);

  const std::string program = AgentProgramPath();
  const std::string home = paths::Home();
  const std::vector<std::string> args = AgentArguments(extractBeforeEmail(emailText), home);
  agent::Print(std::cout, "Architecture: 64\n");
  std::string running = "Running: " + program;
  for (const auto& a : args) running += " " + a;
  agent::Print(std::cout, running + "\n");

  AgentOutput output(secrets);
  for (int attempt = 1; attempt <= kMaxAgentRuns; ++attempt) {
    RunResult run = RunAgentOnce(turn, program, args, workingDir, output, attempt == 1 ? started : AgentStarted{});
    if (run.superseded) {
      logger::Info("The agent is not started again: a later join has started its own");
      break;
    }
    // Stopped for a later join's agent: no crash, nothing to restart.
    if (run.started && !IsCurrentTurn(turn)) {
      agent::Print(std::cout, "Agent stopped: a later join has started its own\n");
      break;
    }
    const std::string text = output.Text();
    if (run.started && run.exitedZero && output.totalBytes() <= kCleanOutputBytes) {
      agent::Print(std::cout, "Command output: " + text + "\n");
      break;
    }
    agent::Print(std::cout, "Attempt " + std::to_string(attempt) + " failed: " + run.errorText + "\nOutput: " + text + "\n");
    logger::Error("Application closed with error: " + run.errorText);
    if (crashFileFailed) {
      logger::Error(text);
    } else {
      logger::Info(kMarkerStart);
      logger::Info(text);
      logger::Info(kMarkerEnd);
    }
    if (attempt == kMaxAgentRuns || !output.crashKeywordSeen()) break;
    std::this_thread::sleep_for(waitBetweenRuns);
    output.Clear();
  }
  logger::Info("Program closed");
}

}  // namespace pellora::session
