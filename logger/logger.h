#pragma once
// The process logger: levelled entries in a size-rotated log file that starts
// with a header block. One per process, made by the first SetLogDir.
#include <source_location>
#include <string>
#include <string_view>

#include "internal/result/result.h"

namespace logger {

struct LoggerInfo {
  std::string ProductName;
  std::string Version;
  std::string ProcessPath;
  std::string BuildTimestamp;
  std::string Os;
};

// Makes the process logger on the first call: creates `logDir` with its
// parents and logs to logDir + "/" + logFileName. Later calls do nothing.
pellora::Status SetLogDir(const std::string& logDir, const std::string& logFileName,
                          const std::string& version);

// The one-time set-up behind SetLogDir; maxSizeMB and maxBackups as given.
pellora::Status Init(const std::string& logFilePath, int maxSizeMB, int maxBackups,
                     const LoggerInfo& info);

// Level functions, callable from any thread. DEBUG never reaches the file.
void Debug(std::string_view message, std::source_location where = std::source_location::current());
void Info(std::string_view message, std::source_location where = std::source_location::current());
void Warn(std::string_view message, std::source_location where = std::source_location::current());
void Error(std::string_view message, std::source_location where = std::source_location::current());

// A plain append-only file in `logDir` for raw text (mode 0644 less umask).
// Returns an open file descriptor that the caller closes.
pellora::Result<int> NewLogger(const std::string& logDir, const std::string& logFileName);

}  // namespace logger
