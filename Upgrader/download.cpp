#include "Upgrader/download.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

#include "internal/atomicfile/atomic_file.h"
#include "internal/result/os_error.h"

namespace pellora::upgrader {
namespace {

// A temporary left by an Upgrader that was killed mid-download is this old
// at least before it is cleared away.
constexpr std::chrono::hours kStaleDownloadAge{1};

}  // namespace

Status DownloadFile(const std::string& filepath, const std::string& url, const Network& net,
                    unsigned long long maxBytes) {
  std::printf("Downloading file from URL: %s %s\n", url.c_str(), filepath.c_str());
  std::fflush(stdout);
  // The old package goes by its name only: a link planted there is removed,
  // never written through. The new one is written to a fresh file of its
  // own and takes the name only when complete.
  if (unlink(filepath.c_str()) != 0 && errno != ENOENT) {
    Error e = OsError("remove", filepath, errno);
    std::printf("Error creating file: %s\n", e.text().c_str());
    std::fflush(stdout);
    return e;
  }
  (void)atomicfile::RemoveStaleTemporaries(filepath, kStaleDownloadAge);
  Result<atomicfile::AtomicFile> file = atomicfile::AtomicFile::Create(filepath, 0644);
  if (!file) {
    std::printf("Error creating file: %s\n", file.error().text().c_str());
    std::fflush(stdout);
    return file.error();
  }
  Result<long> status = net.fetchToFile(url, file->fd(), maxBytes);
  if (!status) return status.error();
  if (*status < 200 || *status > 299)
    return Error("the package download was answered with HTTP status " + std::to_string(*status));
  return file->Commit();
}

}  // namespace pellora::upgrader
