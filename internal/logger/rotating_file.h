#pragma once
// A log file that is rotated by size. Each entry goes to the kernel with one
// unbuffered write(2) under the writer's lock, so entries never interleave and
// every entry has reached the kernel when Write returns.
#include <sys/types.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "internal/result/result.h"
#include "internal/logger/backup_cleaner.h"
#include "internal/logger/backup_name.h"
#include "internal/logger/entry_mutex.h"
#include "internal/fd/unique_fd.h"

namespace pellora::logger {

struct RotatingFileOptions {
  std::string path;
  std::int64_t maxBytes = 10 * 1048576;
  int maxBackups = 3;          // rotated files kept; <= 0 keeps them all
  mode_t createMode = 0644;    // for a file made from nothing, less the umask
};

class RotatingFile {
 public:
  explicit RotatingFile(RotatingFileOptions options);
  RotatingFile(const RotatingFile&) = delete;
  RotatingFile& operator=(const RotatingFile&) = delete;

  // Writes one whole entry. The file is opened at the first entry. An entry
  // that would take the file past the limit goes into a fresh file after a
  // rotation; one longer than the limit is refused. When the path holds
  // something unsafe to write to, a one-line warning and from then on every
  // entry go to standard error instead.
  pellora::Status Write(std::string_view entry);

  const std::string& path() const { return options_.path; }

 private:
  pellora::Status OpenExistingOrNew(std::size_t entryLength);
  pellora::Status Rotate();
  pellora::Status UseStandardError(const pellora::Error& why);

  const RotatingFileOptions options_;
  const LogName name_;
  EntryMutex mutex_;
  pellora::UniqueFd fd_;
  std::int64_t size_ = 0;  // bytes in the open file, kept without a stat
  bool toStandardError_ = false;
  BackupCleaner cleaner_;
};

// Writes all of `data` to `fd`, going on after short writes and interrupts.
// Returns 0 or the errno of the failure.
int WriteFully(int fd, std::string_view data);

}  // namespace pellora::logger
