#include "launcher/session/join_details.h"

#include "launcher/config/config_store.h"
#include "launcher/session/session_config.h"
#include "internal/logger/logger.h"

namespace pellora::session {

JoinOutcome HandleJoinDetails(CustomerInfo& record, const std::string& joinDetails, JoinReporter* reporter,
                              const Cancellation* cancel) {
  auto details = ParseJoinDetails(joinDetails);
  if (!details) {
    logger::Error("Error parsing session details: " + details.error().text());
    return {JoinFailure::UnreadableDetails, "join details: " + details.error().text()};
  }
  const SessionTarget target = ChooseSessionTarget(record, *details);

  record.ActiveSessionKey = details->sessionKey;
  logger::Info("Storing Session Key");
  // A failed save does not stop the join; it is only reported.
  if (Status saved = SaveConfig(record); !saved)
    logger::Error("Error saving customer info: " + saved.error().text());

  return SessionConfig(target.host, details->sessionKey, details->email, target.dc, reporter, cancel);
}

}  // namespace pellora::session
