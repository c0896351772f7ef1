#pragma once
// A disk that fails every flush, as a failing disk does: from the call on,
// fsync and fdatasync answer EIO in this process. Meant for a forked child,
// since the filter cannot be taken back.
#include <sys/syscall.h>

#include <cerrno>

#include "test_failing_syscalls.h"

namespace test_flush {

// False when no seccomp filter could be set.
inline bool FailEveryFlush() { return test_syscalls::FailSyscalls({__NR_fsync, __NR_fdatasync}, EIO); }

}  // namespace test_flush
