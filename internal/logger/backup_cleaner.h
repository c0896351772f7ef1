#pragma once
// Removes surplus rotated files of one log on a worker thread of its own, so
// a writer only ever flips a counter and never waits for the file system.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "internal/logger/backup_name.h"

namespace pellora::logger {

class BackupCleaner {
 public:
  BackupCleaner(LogName name, int keep);
  ~BackupCleaner();
  BackupCleaner(const BackupCleaner&) = delete;
  BackupCleaner& operator=(const BackupCleaner&) = delete;

  // Asks for one pass; starts the worker on the first call. Never blocks
  // beyond starting the thread once.
  void Request();

  // One pass on the calling thread: keeps the `keep` newest rotated files
  // (by the time in their names) and deletes the others; `keep` <= 0 keeps
  // them all. Failures are ignored.
  static void CleanOnce(const LogName& name, int keep);

 private:
  void Run();

  const LogName name_;
  const int keep_;
  std::atomic<std::uint32_t> requests_{0};
  std::atomic<bool> stopping_{false};
  std::once_flag started_;
  std::thread worker_;
};

}  // namespace pellora::logger
