#pragma once
// Reading the page's join details and choosing where the session's requests go.
#include <string>
#include <string_view>

#include "internal/customerrecord/customer_info.h"
#include "internal/result/result.h"

namespace pellora::session {

// The three values the session start needs; each empty when not given.
struct JoinDetails {
  std::string sessionKey;  // a string, or a number written as "%.0f"
  std::string email;
  std::string dc;
};

// Reads `sessionKey`, `email` and `dc` by exact name (the last of a repeated
// name counts); a member of the wrong type is logged as a warning and left
// empty. The text null gives empty details. Text that is no JSON object is an
// error with the parser's words (never quoting the input, which carries the
// session key).
Result<JoinDetails> ParseJoinDetails(std::string_view text);

// Where the session's requests go.
struct SessionTarget {
  std::string host;
  std::string dc;
};

// A code from the page picks the host through the data-centre table; without
// one the record's DC and WebServer are used. The record is only read.
SessionTarget ChooseSessionTarget(const CustomerInfo& record, const JoinDetails& details);

}  // namespace pellora::session
