#pragma once
// The join hand-over from the page: parses the join details, picks the web
// server host, stores the session key and starts the session work.
#include <string>

#include "internal/cancel/cancellation.h"
#include "internal/customerrecord/customer_info.h"
#include "launcher/session/join_details_parse.h"
#include "launcher/session/join_report.h"

namespace pellora::session {

// Runs on the joining thread and returns when the session start has returned
// (the agent itself runs on a task of its own). Works on `record`, which
// nothing else may touch meanwhile. `reporter` hears of each stage; `cancel`
// stops the session start (SessionConfig).
JoinOutcome HandleJoinDetails(CustomerInfo& record, const std::string& joinDetails, JoinReporter* reporter = nullptr,
                              const Cancellation* cancel = nullptr);

}  // namespace pellora::session
