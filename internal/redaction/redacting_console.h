#pragma once
// Standard output through the remembered-secret redaction: every console
// line, whoever prints it, is written only after RedactRemembered.
#include <ostream>

namespace pellora::redaction {

// Puts `out` (std::cout in the programs) behind a buffer that holds each
// thread's text until a line end or a flush and writes it redacted, in one
// piece. Text flushed before a secret is complete cannot be matched, so
// callers print a secret-bearing line in one write. Call once, early; the
// buffer lives for the rest of the process.
void RedactConsole(std::ostream& out);

}  // namespace pellora::redaction
