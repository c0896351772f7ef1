#pragma once
// Starting the installed remote-control agent for a joined session and
// staying with it: up to three runs when its output shows a crash, the
// output of every run that did not end cleanly going to the log.
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "internal/result/result.h"

namespace pellora::session {

inline constexpr int kMaxAgentRuns = 3;
// The pause before a crashed agent is started again.
inline constexpr std::chrono::milliseconds kWaitBetweenAgentRuns = std::chrono::seconds(3);

// HOME + "/.drevik/Drevik/bin/Drevik" and HOME + "/.drevik/temp".
std::string AgentProgramPath();
std::string AgentWorkingDir();

// The display name in an e-mail text: "Ann Example <ann@example.test>" gives
// "Ann Example", a bare address stays as it is, "<a@b.cc>" gives "".
std::string extractBeforeEmail(const std::string& emailText);

// The agent's 14 arguments: -s NAME -r 0 -v 64 -d false -t false -u normal -p HOME.
std::vector<std::string> AgentArguments(const std::string& displayName, const std::string& home);

// Told once, right after the first run was started or failed to start.
using AgentStarted = std::function<void(const Status& started)>;

// First stops the agent started before (one agent for the customer). Blocks
// until the last run has ended (for a whole support session); meant
// for a task of its own. Every occurrence of a non-empty `secrets` entry (the
// session token the agent may echo from its settings) is replaced by
// "[REDACTED]" in what is logged and printed. `started` hears of the first
// run's start. `waitBetweenRuns` is the pause before a restart.
void LaunchRemoteControl(const std::string& emailText, const std::vector<std::string>& secrets = {},
                         const AgentStarted& started = {},
                         std::chrono::milliseconds waitBetweenRuns = kWaitBetweenAgentRuns);

}  // namespace pellora::session
