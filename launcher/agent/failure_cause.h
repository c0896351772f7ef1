#pragma once
// Why a fetch or an unpacking failed, as far as the customer can act on it:
// the fetch tools' documented exit statuses and messages, and the code of a
// failure of the install step.
#include <string>
#include <string_view>

#include "internal/result/result.h"
#include "launcher/agent/update_observer.h"

namespace pellora::agent {

enum class FetchCause {
  Network,      // no connection, no answer in time, a broken transfer
  HttpError,    // the service answered with an error status
  WriteFailed,  // the tool could not write its file (mostly a full disk)
  TooLarge,     // more than a package can be
  Other,
};

struct FetchFailure {
  FetchCause cause = FetchCause::Other;
  int httpStatus = 0;  // the error answer's status, 0 when not known
};

// The cause of a fetch tool's non-zero exit; `httpStatus` as read from its
// messages.
FetchFailure FetchFailureOf(std::string_view tool, int exitStatus, int httpStatus);

// The status of the last error answer (400 and above) in a fetch tool's
// messages: wget's "  HTTP/1.1 404 Not Found" header lines, curl's
// "The requested URL returned error: 404". 0 when there is none.
int HttpErrorStatus(std::string_view messages);

// A full disk or quota when `failure` is one by its code, else `otherwise`:
// the customer can free space, but not mend a package or a folder.
UpdateFailure FailureOf(const Error& failure, UpdateFailure otherwise);

}  // namespace pellora::agent
