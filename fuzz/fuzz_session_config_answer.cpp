// The service's session-configuration answer: any body the service (or
// whatever answers in its place) sends. ParseSessionConfigAnswer must not
// fault, must give a token only with the success code, and its failure text,
// which is logged, must not quote the body (a broken answer may still hold
// the session token).
// Runs in the input are expanded first (support/deep_text.h), so a few bytes
// nest values hundreds of thousands of levels deep.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/support/echo_check.h"
#include "fuzz/support/scratch_dir.h"
#include "fuzz/support/text_target.h"
#include "internal/json/json_text.h"
#include "launcher/session/session_config_answer.h"

using namespace pellora;

namespace {

void CheckAnswer(std::string_view body) {
  session::SessionConfigOutcome out = session::ParseSessionConfigAnswer(body);
  if (out.statusCode == session::kSessionConfigOk) {
    if (!out.errMessage.empty()) fuzz::Violation("a success with a failure text");
  } else if (!out.token.empty()) {
    fuzz::Violation("a token handed out with failure code " + std::to_string(out.statusCode));
  }
  // Code 4 also comes from an error answer's own code; only a body that is
  // no JSON object gives the parser's text.
  if (out.statusCode == 4 && !json::ParseObject(body).ok())
    fuzz::ExpectNoInputEcho(body, out.errMessage, "the parse failure text");
}

}  // namespace

PELLORA_FUZZ_TEXT_TARGET("session_config_answer", fuzz::Runs::Expanded, CheckAnswer)
