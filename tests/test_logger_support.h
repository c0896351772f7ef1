#pragma once
// Helpers shared by the logger tests: a private temporary directory, whole
// file reads and running logging code in a child process (the logger is one
// per process, so every case that needs a fresh one forks).
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "test_files.h"
#include <vector>

namespace logger_test {

using test_files::ReadFile;
using test_files::TempDir;

inline void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

inline std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string::size_type start = 0;
  while (start < text.size()) {
    std::string::size_type end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

using test_files::ModeOf;

struct ChildRun {
  int pid = -1;
  int exitCode = -1;  // -1 when it did not exit normally
  std::string standardError;
};

// Runs `body` in a forked child with standard error captured; the child
// exits with status 0 after it.
inline ChildRun RunInChild(const std::function<void()>& body) {
  ChildRun run;
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return run;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipeFds[1], STDERR_FILENO);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    body();
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  char buf[65536];
  ssize_t n;
  while ((n = ::read(pipeFds[0], buf, sizeof buf)) > 0) run.standardError.append(buf, static_cast<size_t>(n));
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.pid = pid;
  if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
  return run;
}

}  // namespace logger_test
