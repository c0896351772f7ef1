#include "launcher/core/conf_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "internal/atomicfile/atomic_file.h"
#include "internal/fd/unique_fd.h"
#include "launcher/paths/paths.h"
#include "internal/logger/logger.h"

namespace pellora::core {

Status createConfFileIfMissing() {
  const std::string& path = paths::CONF;
  // Non-blocking, so that a FIFO planted at the path fails instead of waiting
  // for a reader; anything but a regular file is left alone.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600));
  const Error notRegular("error creating file: " + path + " is not a regular file; remove it");
  if (!fd.valid()) {
    if (errno == ENXIO) return notRegular;  // a FIFO that nobody reads
    return Error("error creating file: open " + path + ": " + std::strerror(errno));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Error("error creating file: stat " + path + ": " + std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return notRegular;
  (void)::fchmod(fd.get(), 0600);
  logger::Info("Config file created: " + path);
  return {};
}

Result<std::string> KeepUnreadableConfig(const std::string& confPath) {
  std::ifstream in(confPath, std::ios::binary);
  if (!in) return Error("open " + confPath + ": " + std::strerror(errno));
  std::ostringstream bytes;
  bytes << in.rdbuf();
  const std::string kept = confPath + ".bad";
  Status written = atomicfile::WriteFileAtomic(kept, bytes.str(), 0600);
  if (!written) return written.error();
  return kept;
}

}  // namespace pellora::core
