#pragma once
// How a join went, and what it reports while it runs: the stages the window
// shows and, when it stops before the agent has started, why.
#include <string>

#include "launcher/agent/update_observer.h"

namespace pellora::session {

enum class JoinFailure {
  None,                // the agent has been started
  UnreadableDetails,   // the page's join details were no JSON object
  NoFetchTool,         // the agent could not be fetched: neither wget nor curl
  ServiceUnreachable,  // the service did not answer (or not with JSON)
  DownloadFailed,      // the agent package could not be downloaded
  PackageUnverified,   // the agent package offered could not be verified (its signature)
  InstallFailed,       // the package could not be unpacked, for no cause named below
  ServiceError,        // the service answered the agent's check or download with an error status
  DiskFull,            // no space for the package or the unpacked agent
  DamagedPackage,      // the package is broken, or no package at all
  SessionRefused,      // the service answered the session configuration with an error
  AgentNotStarted,     // the agent program could not be run
};

struct JoinOutcome {
  JoinFailure failure = JoinFailure::None;
  std::string cause;  // the failure's own text, for the log; "" on success
  int httpStatus = 0;  // with ServiceError: the service's status, 0 when not known
  // Stopped on request before the agent started; `cause` says where ("during
  // the download"). No failure: nothing went wrong the customer must mend.
  bool cancelled = false;
  bool ok() const { return failure == JoinFailure::None && !cancelled; }
};

// Told of the join's stages on the joining thread: the agent update's, then
// the session start.
class JoinReporter : public agent::UpdateObserver {
 public:
  virtual void Starting() = 0;
};

}  // namespace pellora::session
