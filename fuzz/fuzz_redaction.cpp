// The one redaction behind every log and console line, given any page or
// service text: it must not fault, must leave no raw secret behind, and must
// change nothing in a text that holds no secret's first byte or an escape.
// The first line of the input is the secret, the rest the text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/support/scratch_dir.h"
#include "fuzz/support/text_target.h"
#include "internal/redaction/redaction.h"

using namespace pellora;

namespace {

void CheckRedaction(std::string_view input) {
  const size_t cut = input.find('\n');
  if (cut == std::string_view::npos) return;
  const std::string secret(input.substr(0, cut));
  const std::string_view text = input.substr(cut + 1);
  const std::string out = redaction::RedactSecrets(text, {secret});
  // "[REDACTED]" itself may spell a secret made of its letters or brackets.
  const bool inMarker = secret.find_first_of("[]") != std::string::npos ||
                        redaction::kRedacted.find(secret) != std::string_view::npos;
  if (!secret.empty() && !inMarker && out.find(secret) != std::string::npos)
    fuzz::Violation("a raw secret is left in the text");
  if (!secret.empty() && text.find_first_of(std::string("%+ \\&") + secret[0]) == std::string_view::npos &&
      out != text)
    fuzz::Violation("a text without any start of the secret was changed");
}

}  // namespace

PELLORA_FUZZ_TEXT_TARGET("redaction", fuzz::Runs::AsGiven, CheckRedaction)
