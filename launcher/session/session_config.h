#pragma once
// The session start after a join: agent update, the session-configuration
// request, the agent's settings file and the agent launch on its own task.
#include <string>

#include "internal/cancel/cancellation.h"
#include "launcher/session/join_report.h"
#include "launcher/session/session_config_answer.h"

namespace pellora::session {

// Runs on the caller's thread; returns once the agent's first run has been
// started (or the start failed, or the request failed), without waiting for
// the agent to end. A host that is no bare host name (with an optional port)
// stops it before any request, the agent update check included. `reporter`
// hears of each stage. Once `cancel` is set the agent update stops, and
// neither the session configuration is asked for nor the agent started.
JoinOutcome SessionConfig(const std::string& host, const std::string& sessionKey, const std::string& email,
                          const std::string& dc, JoinReporter* reporter = nullptr,
                          const Cancellation* cancel = nullptr);

// POSTs the session-configuration request (bounded: 10 s to connect, 30 s in
// all, and cut off by `cancel`) and reads the answer. Failures to build, send
// or read give (empty, 0, empty) after their own error line.
SessionConfigOutcome SessionConfigCall(const std::string& host, const std::string& sessionKey,
                                       const Cancellation* cancel = nullptr);

}  // namespace pellora::session
