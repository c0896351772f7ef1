#pragma once
// The process logger: levelled entries in a size-rotated log file that starts
// with a header block. One per process, made by the first SetLogDir.
#include <sys/types.h>

#include <source_location>
#include <string>
#include <string_view>

#include "internal/result/result.h"

namespace pellora::logger {

struct LoggerInfo {
  std::string ProductName;
  std::string Version;
  std::string ProcessPath;
  std::string BuildTimestamp;
  std::string Os;
};

// Permission bits for a log file the logger creates (less the umask). A log
// in a directory that others can read, such as the installer's in /tmp,
// asks for kPrivateLogFileMode.
inline constexpr mode_t kDefaultLogFileMode = 0644;
inline constexpr mode_t kPrivateLogFileMode = 0600;

// Makes the process logger on the first call: creates `logDir` with its
// parents (0755 less the umask) and logs to logDir + "/" + logFileName.
// Once a logger exists, later calls do nothing, whatever their arguments.
// Error: "failed to create log directory: mkdir <dir>: <reason>"; no logger
// is made then and the level functions write to standard error.
pellora::Status SetLogDir(const std::string& logDir, const std::string& logFileName, const std::string& version,
                          mode_t fileMode = kDefaultLogFileMode);

// The one-time set-up behind SetLogDir (which passes 10 and 3): a file
// rotated at maxSizeMB MiB with maxBackups rotated files kept, and the header
// written. Only the first call in the process does anything; always succeeds.
pellora::Status Init(const std::string& logFilePath, int maxSizeMB, int maxBackups, const LoggerInfo& info,
                     mode_t fileMode = kDefaultLogFileMode);

// Level functions, callable from any thread. DEBUG never reaches the file.
// Each entry has reached the kernel when the call returns; a failed write is
// reported on standard error and not to the caller.
void Debug(std::string_view message, std::source_location where = std::source_location::current());
void Info(std::string_view message, std::source_location where = std::source_location::current());
void Warn(std::string_view message, std::source_location where = std::source_location::current());
void Error(std::string_view message, std::source_location where = std::source_location::current());

// A plain append-only file in `logDir` for raw text (mode 0644 less umask),
// the directory made as SetLogDir makes it. Like every log file it is opened
// only when it is the current user's own regular file, never through a
// symbolic link. Returns an open file descriptor that the caller closes.
// Errors: "failed to create log directory: ...", "failed to open log file: ...".
pellora::Result<int> NewLogger(const std::string& logDir, const std::string& logFileName);

}  // namespace pellora::logger
