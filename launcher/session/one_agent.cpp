#include "launcher/session/one_agent.h"

#include <signal.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "launcher/session/agent_record.h"
#include "internal/logger/logger.h"

namespace pellora::session {
namespace {

// Held while an agent is stopped or started, so that a launch taking over
// and an earlier launch restarting its agent never cross.
std::mutex& Lock() {
  static std::mutex* const m = new std::mutex;  // never destroyed: launches may outlive main
  return *m;
}
uint64_t current = 0;                 // under Lock()
std::optional<AgentProcess> started;  // this run's agent, under Lock()

bool Runs(const AgentProcess& agent) { return ProcessStartTime(agent.pid) == agent.started; }

// False when it was not running (any more).
bool Stop(const AgentProcess& agent, std::chrono::milliseconds grace) {
  if (!Runs(agent) || ::kill(agent.pid, SIGTERM) != 0) return false;
  auto deadline = std::chrono::steady_clock::now() + grace;
  bool killed = false;
  while (Runs(agent)) {
    if (std::chrono::steady_clock::now() >= deadline) {
      if (killed) break;  // the kernel's to finish
      logger::Warn("The agent started before (process " + std::to_string(agent.pid) +
                   ") did not end on SIGTERM: killing it");
      (void)::kill(agent.pid, SIGKILL);
      killed = true;
      deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace

uint64_t TakeAgentTurn(std::chrono::milliseconds grace) {
  std::lock_guard lock(Lock());
  const uint64_t turn = ++current;
  std::optional<AgentProcess> before = started ? started : ReadAgentRecord();
  if (before && Stop(*before, grace))
    logger::Info("Stopped the agent started before (process " + std::to_string(before->pid) +
                 ") so that one agent runs for the new session");
  if (before) RemoveAgentRecord();
  started.reset();
  return turn;
}

std::optional<Result<process::Child>> SpawnAgentFor(uint64_t turn, const process::Command& command) {
  std::lock_guard lock(Lock());
  if (turn != current) return std::nullopt;
  Result<process::Child> child = process::Spawn(command);
  if (!child) return child;
  const AgentProcess agent{child->pid(), ProcessStartTime(child->pid()).value_or(0)};
  started = agent;
  if (Status written = WriteAgentRecord(agent); !written)
    logger::Warn("The agent's process is not recorded; a later start cannot stop it: " + written.error().text());
  return child;
}

bool IsCurrentTurn(uint64_t turn) {
  std::lock_guard lock(Lock());
  return turn == current;
}

void AgentEnded(uint64_t turn, pid_t pid) {
  std::lock_guard lock(Lock());
  if (turn != current || !started || started->pid != pid) return;
  started.reset();
  if (auto recorded = ReadAgentRecord(); recorded && recorded->pid == pid) RemoveAgentRecord();
}

}  // namespace pellora::session
