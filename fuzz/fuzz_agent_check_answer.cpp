// The service's answer to the agent update check, as wget or curl hand it
// over: any bytes. ParseAgentCheckAnswer must not fault, and an answer that
// names no AGENT member in any letter case carries no instruction.
// Runs in the input are expanded first (support/deep_text.h), so a few bytes
// nest values hundreds of thousands of levels deep.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/support/scratch_dir.h"
#include "fuzz/support/text_target.h"
#include "launcher/agent/check_answer.h"

using namespace pellora;

namespace {

void CheckAnswer(std::string_view body) {
  auto answer = agent::ParseAgentCheckAnswer(body);
  if (!answer) return;
  std::string lower(body);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  // Member names may be written with \u escapes, so only a body without any
  // escape can be judged by its letters.
  if (lower.find("agent") == std::string::npos && lower.find('\\') == std::string::npos) {
    if (answer->updateNeeded || !answer->downloadUrl.empty())
      fuzz::Violation("values read from an answer without an AGENT member");
  }
  if (answer->updateNeeded == std::string("false") && agent::UpdateNeeded(*answer))
    fuzz::Violation("\"false\" must mean no update");
}

}  // namespace

PELLORA_FUZZ_TEXT_TARGET("agent_check_answer", fuzz::Runs::Expanded, CheckAnswer)
