#pragma once
// The process's file-creation mask, read without changing it (umask(2)
// can only set it, which would race with other threads making files).
#include <sys/types.h>

namespace pellora::agent {

// Read from /proc/self/status: callers read it once for a whole piece of
// work. 0777 when it cannot be read, so callers that only skip work for
// bits the mask leaves alone always do that work.
mode_t ProcessUmask();

}  // namespace pellora::agent
