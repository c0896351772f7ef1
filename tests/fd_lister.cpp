// Prints the numbers of its own open descriptors in ascending order, one
// line, leaving out the one it reads the list through.
#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <set>

int main() {
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return 1;
  std::set<long> fds;
  while (struct dirent* d = readdir(dir)) {
    if (d->d_name[0] == '.') continue;
    long fd = std::strtol(d->d_name, nullptr, 10);
    if (fd != dirfd(dir)) fds.insert(fd);
  }
  closedir(dir);
  const char* sep = "";
  for (long fd : fds) {
    std::printf("%s%ld", sep, fd);
    sep = " ";
  }
  std::printf("\n");
  return 0;
}
