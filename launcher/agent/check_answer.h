#pragma once
// The service's answer to the agent update check.
#include <optional>
#include <string>
#include <string_view>

#include "internal/result/result.h"

namespace pellora::agent {

struct AgentCheckAnswer {
  std::optional<std::string> updateNeeded;  // absent when not sent (or null)
  std::string downloadUrl;
};

// Reads representation → AGENT → update_needed and download_url (names
// matched without regard to case, exact first). A JSON null counts as
// absent; a member of the wrong kind is an error.
Result<AgentCheckAnswer> ParseAgentCheckAnswer(std::string_view body);

// Only the exact text "false" says no update is needed.
inline bool UpdateNeeded(const AgentCheckAnswer& a) { return a.updateNeeded != std::optional<std::string>("false"); }

}  // namespace pellora::agent
