// The process-wide logger: made once, never closed, shared by every thread.
#include "internal/logger/logger.h"

#include <unistd.h>

#include <atomic>
#include <mutex>

#include "internal/files/make_dirs.h"
#include "internal/redaction/secret_book.h"
#include "internal/logger/entry_format.h"
#include "internal/logger/header_block.h"
#include "internal/logger/rotating_file.h"

namespace pellora::logger {
namespace {

constexpr mode_t kLogDirMode = 0755;
constexpr std::int64_t kMiB = 1048576;
constexpr std::size_t kKeptLineCapacity = 64 * 1024;

struct ProcessLogger {
  int pid;
  RotatingFile file;
};

// Kept for the whole process on purpose: threads may log during exit.
std::atomic<ProcessLogger*> g_logger{nullptr};
std::once_flag g_initOnce;
std::mutex g_stderrMutex;  // only for the time before (or without) a logger

void ReportFailure(const std::string& path, const pellora::Error& error) {
  std::string text = "logger: lost a log entry for " + path + ": " + error.text() + "\n";
  std::lock_guard lock(g_stderrMutex);
  (void)WriteFully(STDERR_FILENO, text);
}

void Emit(ProcessLogger* log, std::string_view level, const std::source_location* where, std::string_view message) {
  thread_local std::string line;
  FormatEntry(line, log ? log->pid : static_cast<int>(::getpid()), level, where, message);
  if (log) {
    if (pellora::Status written = log->file.Write(line); !written) ReportFailure(log->file.path(), written.error());
  } else {
    std::lock_guard lock(g_stderrMutex);
    (void)WriteFully(STDERR_FILENO, line);
  }
  if (line.capacity() > kKeptLineCapacity) std::string().swap(line);
}

// Every entry passes the process's one redaction: a caller that quotes a
// page's or a service's text cannot know which secrets it carries.
void Log(std::string_view level, std::string_view message, const std::source_location& where) {
  Emit(g_logger.load(std::memory_order_acquire), level, &where, pellora::redaction::RedactRemembered(message));
}

void writeLogHeader(ProcessLogger* log, const LoggerInfo& info, int pid) {
  Emit(log, "INFO", nullptr, HeaderMessage(info, pid, LocalTimeText(true, true)));
}

std::string ExecutablePath() {
  char path[4096];
  ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string();
}

}  // namespace

pellora::Status Init(const std::string& logFilePath, int maxSizeMB, int maxBackups, const LoggerInfo& info,
                     mode_t fileMode) {
  // Concurrent first calls wait here for the one that makes the logger.
  std::call_once(g_initOnce, [&] {
    RotatingFileOptions options;
    options.path = logFilePath;
    options.maxBytes = (maxSizeMB > 0 ? maxSizeMB : 10) * kMiB;
    options.maxBackups = maxBackups;
    options.createMode = fileMode;
    const int pid = static_cast<int>(::getpid());
    auto* log = new ProcessLogger{pid, RotatingFile(std::move(options))};
    // The header goes first, before any other thread can reach the logger.
    writeLogHeader(log, info, pid);
    g_logger.store(log, std::memory_order_release);
  });
  return {};
}

pellora::Status SetLogDir(const std::string& logDir, const std::string& logFileName, const std::string& version,
                          mode_t fileMode) {
  if (g_logger.load(std::memory_order_acquire)) return {};
  if (pellora::Status made = pellora::files::MakeDirs(logDir, kLogDirMode); !made) {
    return pellora::Error::Wrap("failed to create log directory", made.error());
  }
  LoggerInfo info{"Pellora", version, ExecutablePath(), LocalTimeText(false, false), "linux"};
  return Init(logDir + "/" + logFileName, 10, 3, info, fileMode);
}

void Debug(std::string_view, std::source_location) {}
void Info(std::string_view message, std::source_location where) { Log("INFO", message, where); }
void Warn(std::string_view message, std::source_location where) { Log("WARN", message, where); }
void Error(std::string_view message, std::source_location where) { Log("ERROR", message, where); }

}  // namespace pellora::logger
