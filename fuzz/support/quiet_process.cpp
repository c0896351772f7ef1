/*
 * Sends the process's log to a per-user file and its standard output to the null device, and lets
 * a target read either back. NewLogText keeps its read offset between calls and relies on
 * QuietProcess having set the path. BeginCapture swaps descriptor 1 for a memory file, and
 * EndCapture needs the descriptor it returned to put the earlier output back.
 */
#include "fuzz/support/quiet_process.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "internal/logger/logger.h"

namespace pellora::fuzz {
namespace {

void Fail(const char* what) {
  std::perror(what);
  std::abort();
}

std::string logPath;
off_t logRead = 0;

}  // namespace

const std::string& QuietLogPath() { return logPath; }

std::string NewLogText() {
  int fd = ::open(logPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  struct stat st{};
  ::fstat(fd, &st);
  if (st.st_size < logRead) logRead = 0;  // rotated: a fresh file
  std::string out(static_cast<size_t>(st.st_size - logRead), '\0');
  ssize_t n = out.empty() ? 0 : ::pread(fd, out.data(), out.size(), logRead);
  ::close(fd);
  // A short or failed read keeps only what arrived, so the offset moves no further than the text
  // returned: with 300 bytes logged, 100 read before and 150 got now, the next call starts at 250.
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  logRead += static_cast<off_t>(out.size());
  return out;
}

void QuietProcess(const std::string& name) {
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/pellora-fuzz-logs";
  // The logger opens only the user's own files; a directory per user keeps
  // runs of different users apart.
  dir += "-" + std::to_string(::getuid());
  if (!logger::SetLogDir(dir, name + ".log", "0.0.0.3").ok()) Fail("fuzz log directory");
  logPath = dir + "/" + name + ".log";

  int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (devnull < 0 || ::dup2(devnull, STDOUT_FILENO) < 0) Fail("/dev/null");
  ::close(devnull);
}

int BeginCapture() {
  std::cout.flush();
  std::fflush(stdout);
  int saved = ::dup(STDOUT_FILENO);
  int mem = ::memfd_create("fuzz-stdout", MFD_CLOEXEC);
  if (saved < 0 || mem < 0 || ::dup2(mem, STDOUT_FILENO) < 0) Fail("capturing standard output");
  ::close(mem);
  return saved;
}

std::string EndCapture(int savedStdout) {
  // Flushed while descriptor 1 is still the memory file; later, buffered text would go to the
  // restored output and be missing from the result.
  std::cout.flush();
  std::fflush(stdout);
  std::string out;
  struct stat st{};
  if (::fstat(STDOUT_FILENO, &st) != 0) Fail("fstat");
  out.resize(static_cast<size_t>(st.st_size));
  if (!out.empty() && ::pread(STDOUT_FILENO, out.data(), out.size(), 0) != static_cast<ssize_t>(out.size()))
    Fail("reading captured output");
  if (::dup2(savedStdout, STDOUT_FILENO) < 0) Fail("restoring standard output");
  ::close(savedStdout);
  return out;
}

}  // namespace pellora::fuzz
