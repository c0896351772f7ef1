/*
 * Walks the parsed answer one object at a time: a missing level ends the walk with the fields
 * still at their defaults, one of the wrong kind with an error.
 */
#include "launcher/agent/check_answer.h"

#include "internal/json/json_text.h"

namespace pellora::agent {
namespace {

// The member, nullptr when absent or null.
const nlohmann::json* Member(const nlohmann::json& object, std::string_view name) {
  const nlohmann::json* m = json::FindMemberFold(object, name);
  return m && !m->is_null() ? m : nullptr;
}

Error WrongKind(std::string_view name, const nlohmann::json& value, const char* wanted) {
  return Error("json: cannot unmarshal " + std::string(value.type_name()) + " into " + std::string(name) +
               " of type " + wanted);
}

}  // namespace

Result<AgentCheckAnswer> ParseAgentCheckAnswer(std::string_view body) {
  auto root = json::ParseObject(body);
  if (!root) return root.error();
  AgentCheckAnswer answer;
  const nlohmann::json* rep = Member(*root, "representation");
  // Not the same as "no update": `updateNeeded` stays unset, which UpdateNeeded() takes as true,
  // with `downloadUrl` empty.
  if (!rep) return answer;
  if (!rep->is_object()) return WrongKind("representation", *rep, "object");
  const nlohmann::json* agent = Member(*rep, "AGENT");
  if (!agent) return answer;
  if (!agent->is_object()) return WrongKind("AGENT", *agent, "object");
  if (const nlohmann::json* url = Member(*agent, "download_url")) {
    if (!url->is_string()) return WrongKind("download_url", *url, "string");
    answer.downloadUrl = url->get<std::string>();
  }
  if (const nlohmann::json* needed = Member(*agent, "update_needed")) {
    // The flag must be text: a bare JSON false is refused with "json: cannot unmarshal boolean
    // into update_needed of type string", and the URL already read is dropped with it.
    if (!needed->is_string()) return WrongKind("update_needed", *needed, "string");
    answer.updateNeeded = needed->get<std::string>();
  }
  return answer;
}

}  // namespace pellora::agent
