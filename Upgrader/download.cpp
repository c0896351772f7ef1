#include "Upgrader/download.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "Upgrader/os_error.h"
#include "internal/fd/unique_fd.h"

namespace pellora::upgrader {

Status DownloadFile(const std::string& filepath, const std::string& url, const Network& net) {
  std::printf("Downloading file from URL: %s %s\n", url.c_str(), filepath.c_str());
  std::fflush(stdout);
  UniqueFd file(open(filepath.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!file.valid()) {
    Error e = OsError("open", filepath, errno);
    std::printf("Error creating file: %s\n", e.text().c_str());
    std::fflush(stdout);
    return e;
  }
  Result<long> status = net.fetchToFile(url, file.get());
  if (!status) return status.error();
  if (close(file.release()) != 0) return OsError("close", filepath, errno);
  if (*status < 200 || *status > 299)
    return Error("the package download was answered with HTTP status " + std::to_string(*status));
  return {};
}

}  // namespace pellora::upgrader
