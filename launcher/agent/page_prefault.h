#pragma once
// Faulting in fresh memory ahead of the code that fills it, on a few threads
// of their own. The kernel zeroes every new page on first touch; for tens of
// megabytes that costs more than the copy into them, and it spreads over
// cores where the filling thread alone cannot. Contents are never changed:
// a page that is already there is left as it is.
#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

namespace pellora::agent {

class PagePrefault {
 public:
  // Starts faulting in [data, data + size) front to back. Without kernel
  // support (before Linux 5.14) nothing is done and the filler faults alone.
  PagePrefault(char* data, size_t size);
  PagePrefault(const PagePrefault&) = delete;
  PagePrefault& operator=(const PagePrefault&) = delete;
  ~PagePrefault() { Stop(); }

  // Ends the work and waits for the threads; the memory may be moved or
  // unmapped afterwards.
  void Stop();

 private:
  void Run(size_t first, size_t step);

  char* data_;
  size_t size_;
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

}  // namespace pellora::agent
