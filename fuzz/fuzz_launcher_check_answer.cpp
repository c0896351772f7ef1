// The service's answer to the Upgrader's launcher package check: any body.
// DecodeResponse must not fault; an answer that never names "update" in any
// letter case offers no update; the logged dump has its fixed shape.
// Runs in the input are expanded first (support/deep_text.h), so a few bytes
// nest values hundreds of thousands of levels deep.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "Upgrader/update_response.h"
#include "fuzz/support/scratch_dir.h"
#include "fuzz/support/text_target.h"

using namespace pellora;

namespace {

void CheckAnswer(std::string_view body) {
  auto response = upgrader::DecodeResponse(body);
  if (!response) return;
  const upgrader::Representation& r = response->representation;
  std::string lower(body);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  if (r.Update && lower.find("update") == std::string::npos && lower.find('\\') == std::string::npos)
    fuzz::Violation("an update offered by an answer that never names it");
  std::string dump = upgrader::DumpResponse(*response);
  std::string head = std::string("{Representation:{Update:") + (r.Update ? "true" : "false") + " DownloadURL:";
  if (dump.compare(0, head.size(), head) != 0 || dump.back() != '}')
    fuzz::Violation("the answer's dump is not in its fixed form: " + dump);
}

}  // namespace

PELLORA_FUZZ_TEXT_TARGET("launcher_check_answer", fuzz::Runs::Expanded, CheckAnswer)
