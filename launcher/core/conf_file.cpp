#include "launcher/core/conf_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "internal/atomicfile/atomic_file.h"
#include "launcher/paths/paths.h"
#include "logger/logger.h"

namespace pellora::core {

Status createConfFileIfMissing() {
  const std::string& path = paths::CONF;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return Error("error creating file: open " + path + ": " + std::strerror(errno));
  (void)::fchmod(fd, 0600);
  ::close(fd);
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
