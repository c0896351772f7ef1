#pragma once
// The console's progress while the downloaded package is read: a line with
// its size, then a 40-column bar redrawn in place whenever the whole
// percentage changes.
#include <cstdint>
#include <ostream>

namespace pellora::agent {

class ProgressBar {
 public:
  // Prints the size line for a package of `contentLength` bytes (0: unknown,
  // and no bar is drawn).
  ProgressBar(std::ostream& out, uint64_t contentLength);
  // `count` bytes are read.
  void Update(uint64_t count);

 private:
  std::ostream& out_;
  const uint64_t contentLength_;
  int lastPercent_ = -1;
};

}  // namespace pellora::agent
