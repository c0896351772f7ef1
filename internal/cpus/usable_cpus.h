#pragma once
// The CPUs this process may run on: its affinity mask, which is what a
// container or taskset leaves it. Thread counts follow this rather than the
// machine's size, so two allowed CPUs get two CPUs' worth of threads.
#include <sched.h>

namespace pellora::cpus {

// 0 when the mask cannot be read.
inline int UsableCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 0;
  return CPU_COUNT(&set);
}

}  // namespace pellora::cpus
