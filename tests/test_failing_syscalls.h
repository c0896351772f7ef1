#pragma once
// System calls that fail as a full, failing or refusing disk makes them
// fail: from the call on, the calls named answer an error number in this
// process (the calling thread and the threads it starts). Meant for a
// forked child, since the filter cannot be taken back.
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstddef>
#include <initializer_list>
#include <vector>

namespace test_syscalls {

// Only a call whose argument `arg` (its low 32 bits) has any of `bits` set
// fails; no bits: every call.
struct ArgBits {
  unsigned arg = 0;
  unsigned bits = 0;
};

// The calls `numbers` (__NR_...) answer `err`. False when no seccomp filter
// could be set.
inline bool FailSyscalls(std::initializer_list<int> numbers, int err, ArgBits only = {}) {
  std::vector<sock_filter> filter;
  filter.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)));
  const unsigned count = static_cast<unsigned>(numbers.size());
  unsigned k = 0;
  // Each match jumps past the remaining tests and the "allow" after them.
  for (int nr : numbers) filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(nr),
                                                   static_cast<unsigned char>(count - k++), 0));
  filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  if (only.bits != 0) {
    filter.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS,
                              static_cast<unsigned>(offsetof(struct seccomp_data, args)) + 8 * only.arg));
    filter.push_back(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, only.bits, 0, 1));
  }
  filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | static_cast<unsigned>(err)));
  filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  struct sock_fprog program = {static_cast<unsigned short>(filter.size()), filter.data()};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) == 0;
}

}  // namespace test_syscalls
