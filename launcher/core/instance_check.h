#pragma once
// The single-instance check: another launcher of the same user running?
#include <string>
#include <sys/types.h>

namespace pellora::core {

// The shell pipeline that lists launcher processes. The user column is
// widened so long login names are compared whole (ps cuts it at 8 otherwise).
inline constexpr const char* kInstanceListCommand =
    "ps -eo user:256,pid,cmd | grep '/bin/Pellora' | grep -v grep";

// Looks through the listing for a process of `user` other than `ownPid`.
// Returns its PID, or 0 when there is none.
pid_t FindOtherInstance(const std::string& listing, const std::string& user, pid_t ownPid);

// True when another instance of the launcher runs for the same user. Never
// fails: problems are logged and count as no other instance.
bool CheckOtherInstances();

}  // namespace pellora::core
