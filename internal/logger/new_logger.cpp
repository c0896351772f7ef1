// Plain append-only files for raw text beside the process log.
#include "internal/files/make_dirs.h"
#include "internal/logger/log_file_open.h"
#include "internal/logger/logger.h"

namespace pellora::logger {

pellora::Result<int> NewLogger(const std::string& logDir, const std::string& logFileName) {
  // The same 0755 and error wording as SetLogDir, so both report a missing directory alike.
  if (pellora::Status made = pellora::files::MakeDirs(logDir, 0755); !made) {
    return pellora::Error::Wrap("failed to create log directory", made.error());
  }
  LogFileOpenResult opened = OpenLogFile(logDir + "/" + logFileName, kDefaultLogFileMode);
  // A path refused as unsafe is returned as an error too, with no fallback to standard error.
  if (!opened.ok) return pellora::Error::Wrap("failed to open log file", opened.failure.error);
  // release() gives up ownership, so the descriptor outlives `opened`.
  return opened.file.fd.release();
}

}  // namespace pellora::logger
