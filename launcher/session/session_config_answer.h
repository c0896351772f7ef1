#pragma once
// What the service's session-configuration answer means.
#include <cstdint>
#include <string>
#include <string_view>

namespace pellora::session {

inline constexpr int64_t kSessionConfigOk = 200;
inline constexpr int64_t kSessionConfigNotJson = 4;

// An outcome code of this program, not the HTTP status.
struct SessionConfigOutcome {
  std::string token;       // empty unless statusCode is kSessionConfigOk
  int64_t statusCode = 0;
  std::string errMessage;  // empty on success
  // Why the request got no answer (built, sent or read), secrets removed;
  // empty when the service answered. Not part of the error line.
  std::string requestError;
};

// The first case that applies:
//   body is no JSON object                                -> 4, the parser's text
//   representation.session_details.session_token a string -> that token, 200
//   error an object -> its numeric code with the fraction dropped (else 0),
//                      its message when a string (else empty)
//   anything else (the JSON null included)                -> 500, "unknown error"
// An error answer never counts as success: a code of 200 there reads as 0.
SessionConfigOutcome ParseSessionConfigAnswer(std::string_view body);

}  // namespace pellora::session
