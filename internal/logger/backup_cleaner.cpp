#include "internal/logger/backup_cleaner.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "internal/fd/unique_fd.h"

namespace pellora::logger {

BackupCleaner::BackupCleaner(LogName name, int keep) : name_(std::move(name)), keep_(keep) {}

BackupCleaner::~BackupCleaner() {
  if (!worker_.joinable()) return;
  stopping_.store(true);
  requests_.fetch_add(1);
  requests_.notify_one();
  worker_.join();
}

void BackupCleaner::Request() {
  std::call_once(started_, [this] { worker_ = std::thread([this] { Run(); }); });
  requests_.fetch_add(1, std::memory_order_release);
  requests_.notify_one();
}

void BackupCleaner::Run() {
  std::uint32_t seen = 0;
  while (!stopping_.load()) {
    seen = requests_.load(std::memory_order_acquire);
    CleanOnce(name_, keep_);
    requests_.wait(seen);  // returns once a later request (or the stop) came
  }
}

void BackupCleaner::CleanOnce(const LogName& name, int keep) {
  pellora::UniqueFd dirFd(::open(name.dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dirFd.valid()) return;
  int listFd = ::dup(dirFd.get());
  if (listFd < 0) return;
  DIR* dir = ::fdopendir(listFd);
  if (!dir) {
    ::close(listFd);
    return;
  }
  const uid_t me = ::geteuid();
  std::vector<std::pair<std::string, std::string>> backups;  // time, file name
  while (dirent* entry = ::readdir(dir)) {
    std::optional<std::string> time = BackupTime(name, entry->d_name);
    if (!time) continue;
    // Only our own regular files count: in a shared directory a planted file
    // with a future time must not push our real rotated files out.
    struct stat st {};
    if (::fstatat(dirFd.get(), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_uid != me) continue;
    backups.emplace_back(std::move(*time), entry->d_name);
  }
  ::closedir(dir);
  if (keep <= 0 || backups.size() <= static_cast<std::size_t>(keep)) return;
  std::sort(backups.begin(), backups.end(), [](const auto& a, const auto& b) { return a > b; });
  for (std::size_t i = static_cast<std::size_t>(keep); i < backups.size(); ++i) {
    (void)::unlinkat(dirFd.get(), backups[i].second.c_str(), 0);
  }
}

}  // namespace pellora::logger
