#include "launcher/agent/failure_cause.h"

namespace pellora::agent {
namespace {

int ThreeDigits(std::string_view s) {
  if (s.size() < 3) return 0;
  int v = 0;
  for (int i = 0; i < 3; ++i) {
    if (s[i] < '0' || s[i] > '9') return 0;
    v = v * 10 + (s[i] - '0');
  }
  return s.size() == 3 || s[3] == ' ' || s[3] == '\r' || s[3] == '\n' ? v : 0;
}

}  // namespace

FetchFailure FetchFailureOf(std::string_view tool, int exitStatus, int httpStatus) {
  // wget: 3 file I/O, 4 network, 5 TLS, 8 server error answer.
  // curl: 22 error answer (--fail), 23 write error, 63 past --max-filesize,
  // and the connection errors below.
  if (tool == "wget") {
    switch (exitStatus) {
      case 3: return {FetchCause::WriteFailed, 0};
      case 4:
      case 5: return {FetchCause::Network, 0};
      case 8: return {FetchCause::HttpError, httpStatus};
      default: break;
    }
  } else if (tool == "curl") {
    switch (exitStatus) {
      case 22: return {FetchCause::HttpError, httpStatus};
      case 23: return {FetchCause::WriteFailed, 0};
      case 63: return {FetchCause::TooLarge, 0};
      case 5:   // proxy not resolved
      case 6:   // host not resolved
      case 7:   // no connection
      case 16:  // HTTP/2 framing
      case 18:  // transfer cut short
      case 28:  // time-out
      case 35:  // TLS handshake
      case 52:  // empty answer
      case 55:  // send failure
      case 56:  // receive failure
      case 60:  // certificate not trusted
      case 92: return {FetchCause::Network, 0};
      default: break;
    }
  }
  return {httpStatus >= 400 ? FetchCause::HttpError : FetchCause::Other, httpStatus};
}

int HttpErrorStatus(std::string_view messages) {
  int last = 0;
  size_t at = 0;
  while (at < messages.size()) {
    size_t end = messages.find('\n', at);
    if (end == std::string_view::npos) end = messages.size();
    std::string_view line = messages.substr(at, end - at);
    at = end + 1;
    int status = 0;
    if (size_t h = line.find("HTTP/"); h != std::string_view::npos && line.find_first_not_of(' ') == h) {
      size_t blank = line.find(' ', h);
      if (blank != std::string_view::npos) status = ThreeDigits(line.substr(blank + 1));
    } else if (size_t e = line.find("returned error: "); e != std::string_view::npos) {
      status = ThreeDigits(line.substr(e + 16));
    }
    if (status) last = status;  // a redirect's answer comes before the final one
  }
  return last >= 400 ? last : 0;
}

UpdateFailure FailureOf(const Error& failure, UpdateFailure otherwise) {
  return failure.code() == ErrorCode::NoSpace ? UpdateFailure::DiskFull : otherwise;
}

}  // namespace pellora::agent
