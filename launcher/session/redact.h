#pragma once
// The session's use of the shared redaction of secrets.
#include "internal/redaction/redaction.h"

namespace pellora::session {

using redaction::kRedacted;
using redaction::RedactSecrets;

}  // namespace pellora::session
