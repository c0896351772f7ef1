#pragma once
// The record of the agent process the launcher started last, kept in the
// launcher's own directory (nothing else writes there), so that the next
// join, in this run or a later one, can stop it first.
#include <sys/types.h>

#include <optional>
#include <string>

#include "internal/result/result.h"

namespace pellora::session {

// A process named by its ID and its start time (clock ticks after boot, as
// /proc shows it), so that an ID used again by another program is told apart.
struct AgentProcess {
  pid_t pid = 0;
  unsigned long long started = 0;
  bool operator==(const AgentProcess&) const = default;
};

// $HOME/.DrevikPellora/agent-process
std::string AgentRecordPath();

// nullopt when there is no record or it cannot be read as one.
std::optional<AgentProcess> ReadAgentRecord();
Status WriteAgentRecord(const AgentProcess& agent);
void RemoveAgentRecord();

// The start time of a process that runs (a zombie does not): nullopt when
// there is none with that ID.
std::optional<unsigned long long> ProcessStartTime(pid_t pid);

}  // namespace pellora::session
