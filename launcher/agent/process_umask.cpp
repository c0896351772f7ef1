#include "launcher/agent/process_umask.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace pellora::agent {

mode_t ProcessUmask() {
  std::FILE* f = std::fopen("/proc/self/status", "re");
  if (!f) return 0777;
  mode_t mask = 0777;
  char line[256];
  while (std::fgets(line, sizeof line, f)) {
    if (std::strncmp(line, "Umask:", 6) != 0) continue;
    char* end = nullptr;
    const unsigned long v = std::strtoul(line + 6, &end, 8);
    if (end != line + 6 && v <= 0777) mask = static_cast<mode_t>(v);
    break;
  }
  std::fclose(f);
  return mask;
}

}  // namespace pellora::agent
