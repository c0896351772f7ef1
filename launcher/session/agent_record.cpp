#include "launcher/session/agent_record.h"

#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>

#include "internal/atomicfile/atomic_file.h"
#include "launcher/paths/paths.h"

namespace pellora::session {

std::string AgentRecordPath() { return paths::ApplicationDir() + "/agent-process"; }

std::optional<AgentProcess> ReadAgentRecord() {
  std::ifstream in(AgentRecordPath());
  AgentProcess agent;
  long long pid = 0;
  if (!(in >> pid >> agent.started) || pid <= 1 || pid > INT32_MAX) return std::nullopt;
  agent.pid = static_cast<pid_t>(pid);
  return agent;
}

Status WriteAgentRecord(const AgentProcess& agent) {
  return atomicfile::WriteFileAtomic(
      AgentRecordPath(), std::to_string(agent.pid) + " " + std::to_string(agent.started) + "\n", 0600);
}

void RemoveAgentRecord() { (void)::unlink(AgentRecordPath().c_str()); }

std::optional<unsigned long long> ProcessStartTime(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The program name in parentheses may hold blanks and parentheses itself:
  // the fields are counted after its last ")".
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(close + 1));
  std::string state, field;
  fields >> state;  // field 3
  if (state.empty() || state == "Z" || state == "X") return std::nullopt;
  for (int n = 4; n < 22 && fields >> field; ++n) {
  }
  unsigned long long started = 0;
  if (!(fields >> started)) return std::nullopt;
  return started;
}

}  // namespace pellora::session
