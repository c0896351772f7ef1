#pragma once
// One agent for the customer: a new agent launch first stops the agent the
// launcher started before, whether this run's or one a previous run left,
// so that the technician of an earlier session keeps no control.
#include <chrono>
#include <cstdint>
#include <optional>

#include "internal/process/process.h"
#include "internal/result/result.h"

namespace pellora::session {

// Time a stopped agent gets between SIGTERM and SIGKILL.
inline constexpr std::chrono::milliseconds kAgentStopGrace{3000};

// Stops the agent started before (SIGTERM, then SIGKILL after `grace`), with
// a log line, and makes the caller's launch the current one: earlier
// launches start no agent after this. Returns the caller's turn.
uint64_t TakeAgentTurn(std::chrono::milliseconds grace = kAgentStopGrace);

// Starts the agent for `turn` and records it; nullopt when a later launch
// has taken over (nothing started).
std::optional<Result<process::Child>> SpawnAgentFor(uint64_t turn, const process::Command& command);

// Whether no later launch has taken over from `turn`.
bool IsCurrentTurn(uint64_t turn);

// The agent `pid` of `turn` has ended: its record goes.
void AgentEnded(uint64_t turn, pid_t pid);

}  // namespace pellora::session
