#pragma once
// A fetch tool's standard error, read from a pipe and passed on to the
// launcher's own, so that the size it announces (and the error status it
// names) can be read on the way.
#include <string>

#include "launcher/agent/announced_size.h"

namespace pellora::agent {

class ToolErrorRelay {
 public:
  // `fd`: the read end of the tool's standard error (not owned).
  explicit ToolErrorRelay(int fd) : fd_(fd) {}
  // Waits up to `ms` for output and passes on what came. False once the
  // tool has closed its end.
  bool Pump(int ms);
  // Passes on what is left; stops when nothing has come for `ms`.
  void Drain(int ms);
  bool open() const { return fd_ >= 0; }
  long long announced() const { return size_.bytes(); }
  // The service's error status the tool named at its end, 0 for none.
  int httpStatus() const;

 private:
  int fd_;
  AnnouncedSize size_;
  std::string tail_;  // the last messages, where the tool names an error
};

}  // namespace pellora::agent
