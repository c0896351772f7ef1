#include "launcher/session/session_config.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "internal/https/https_client.h"
#include "internal/redaction/secret_book.h"
#include "internal/servicecontract/service_contract.h"
#include "launcher/agent/agent_update.h"
#include "launcher/session/agent_launch.h"
#include "launcher/session/agent_settings.h"
#include "internal/logger/logger.h"

namespace pellora::session {
namespace {

// The key as it stands in the request and as it may be quoted back.
std::vector<std::string> KeyForms(const std::string& sessionKey) {
  if (sessionKey.empty()) return {};
  return {sessionKey, https::QueryEscape(sessionKey)};
}

// A bare host name, optionally with a port; anything else would let the
// text pick another address (a path, a user part, a fragment).
Status CheckHost(const std::string& host) {
  if (host.empty()) return Error("no web server host is set; join from the page again or reinstall");
  for (unsigned char c : host) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
              c == '-' || c == '_' || c == ':' || c == '[' || c == ']';
    if (!ok) return Error("invalid web server host \"" + host + "\"");
  }
  return {};
}

// Preparing the first run (the crash dump file, the working directory) is
// quick; a file system that hangs must not hold the join for ever.
constexpr std::chrono::seconds kFirstRunWait{10};

// The first run's start, handed from the launch task to the joining thread.
class FirstRun {
 public:
  void Set(const Status& started) {
    std::lock_guard lock(mutex_);
    if (!result_) result_ = started;
    ready_.notify_all();
  }
  // The start's result; success when it has not been heard of in time (the
  // launch then goes on on its own).
  Status Wait() {
    std::unique_lock lock(mutex_);
    if (!ready_.wait_for(lock, kFirstRunWait, [&] { return result_.has_value(); })) return Status::Ok();
    return *result_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::optional<Status> result_;
};

// Starts the launch on a task of its own and waits for its first run to have
// started, so that a launcher that ends after the join still leaves the agent
// running.
Status StartAgentLaunch(const std::string& email, std::vector<std::string> secrets) {
  auto first = std::make_shared<FirstRun>();
  try {
    std::thread([email, secrets = std::move(secrets), first] {
      try {
        LaunchRemoteControl(email, secrets, [first](const Status& started) { first->Set(started); });
      } catch (const std::exception& e) {
        logger::Error(std::string("Agent launch ended by an unexpected fault: ") + e.what());
        first->Set(Error(std::string("unexpected fault: ") + e.what()));
      } catch (...) {
        logger::Error("Agent launch ended by an unexpected fault");
        first->Set(Error("unexpected fault"));
      }
    }).detach();
  } catch (const std::exception& e) {
    logger::Error(std::string("Error starting the agent launch: ") + e.what());
    return Error(std::string("starting the agent launch: ") + e.what());
  }
  return first->Wait();
}

// Passes the update's reports on and keeps its first failure, which names
// the cause when the join stops later.
class UpdateRecorder : public agent::UpdateObserver {
 public:
  explicit UpdateRecorder(JoinReporter* reporter) : reporter_(reporter) {}
  void Checking() override {
    stage_ = "during the agent version check";
    if (reporter_) reporter_->Checking();
  }
  void Downloading(long long written, long long announced) override {
    stage_ = "during the agent download";
    if (reporter_) reporter_->Downloading(written, announced);
  }
  void Installing() override {
    stage_ = "during the agent unpacking";
    if (reporter_) reporter_->Installing();
  }
  void ServiceStatus(int httpStatus) override { httpStatus_ = httpStatus; }
  // Where the update was when it ended.
  const char* stage() const { return stage_; }
  void UpdateFailed(agent::UpdateFailure failure, const std::string& cause) override {
    if (reporter_) reporter_->UpdateFailed(failure, cause);
    if (!failure_)
      failure_ = JoinOutcome{JoinFailureOf(failure), "agent update: " + cause,
                             failure == agent::UpdateFailure::ServiceError ? httpStatus_ : 0};
  }
  const std::optional<JoinOutcome>& failure() const { return failure_; }

 private:
  static JoinFailure JoinFailureOf(agent::UpdateFailure f) {
    switch (f) {
      case agent::UpdateFailure::NoFetchTool: return JoinFailure::NoFetchTool;
      case agent::UpdateFailure::CheckFailed:
      case agent::UpdateFailure::BadCheckAnswer: return JoinFailure::ServiceUnreachable;
      case agent::UpdateFailure::DownloadFailed: return JoinFailure::DownloadFailed;
      case agent::UpdateFailure::InstallFailed: return JoinFailure::InstallFailed;
      case agent::UpdateFailure::PackageRefused: return JoinFailure::PackageUnverified;
      case agent::UpdateFailure::NoConnection: return JoinFailure::ServiceUnreachable;
      case agent::UpdateFailure::ServiceError: return JoinFailure::ServiceError;
      case agent::UpdateFailure::DiskFull: return JoinFailure::DiskFull;
      case agent::UpdateFailure::DamagedPackage: return JoinFailure::DamagedPackage;
    }
    return JoinFailure::DownloadFailed;
  }
  JoinReporter* reporter_;
  int httpStatus_ = 0;
  std::optional<JoinOutcome> failure_;
  const char* stage_ = "before the agent update";
};

JoinOutcome Cancelled(const char* where) {
  JoinOutcome o;
  o.cancelled = true;
  o.cause = where;
  return o;
}

// A failed session-configuration request: no answer at all, an answer that
// is no JSON, or the service's refusal.
JoinOutcome RequestFailure(const SessionConfigOutcome& outcome, const std::string& errLine) {
  if (!outcome.requestError.empty())
    return {JoinFailure::ServiceUnreachable, "session configuration: " + outcome.requestError};
  if (outcome.statusCode == kSessionConfigNotJson)
    return {JoinFailure::ServiceUnreachable, "session configuration answer is no JSON: " + errLine};
  return {JoinFailure::SessionRefused, "session configuration refused (code " + std::to_string(outcome.statusCode) +
                                           "): " + (errLine.empty() ? "no message" : errLine)};
}

}  // namespace

SessionConfigOutcome SessionConfigCall(const std::string& host, const std::string& sessionKey,
                                       const Cancellation* cancel) {
  redaction::RememberSecret(sessionKey);
  logger::Debug("SessionConfig: parse sess conf ID [REDACTED]");
  if (Status hostOk = CheckHost(host); !hostOk) {
    logger::Error("SessionConfig: Error creating Sess conf request: " + hostOk.error().text());
    return {"", 0, "", hostOk.error().text()};
  }
  const std::string url = servicecontract::SessionConfigUrl(host, sessionKey);
  // Default limits: 10 s to connect, 30 s in all.
  https::Limits limits;
  limits.cancel = cancel;
  auto response = https::Fetch(https::Method::Post, url, limits);
  if (!response) {
    const std::string why = redaction::RedactRemembered(response.error().text());
    if (https::IsBodyReadFailure(response.error())) {
      logger::Error("SessionConfig: Error reading sess conf response body: " + why);
    } else {
      logger::Error("SessionConfig: Error performing sess conf request: " + why);
    }
    return {"", 0, "", why};
  }
  logger::Debug("SessionConfig: parsed sess conf response");
  return ParseSessionConfigAnswer(response->body);
}

JoinOutcome SessionConfig(const std::string& host, const std::string& sessionKey, const std::string& email,
                          const std::string& dc, JoinReporter* reporter, const Cancellation* cancel) {
  // A host that is no bare host name would send the agent download and the
  // session key elsewhere (a path, a user part, a fragment): nothing goes out.
  if (Status hostOk = CheckHost(host); !hostOk) {
    logger::Error("SessionConfig: Error creating Sess conf request: " + hostOk.error().text());
    logger::Error("SessionConfig: Error in sess conf api call: ");
    return {JoinFailure::ServiceUnreachable, hostOk.error().text()};
  }
  UpdateRecorder update(reporter);
  agent::DoUpdate(host, "", &update, cancel);
  if (IsCancelled(cancel)) return Cancelled(update.stage());
  if (reporter) reporter->Starting();
  SessionConfigOutcome outcome = SessionConfigCall(host, sessionKey, cancel);
  // A request cut off, or an answer that came anyway, starts nothing.
  if (IsCancelled(cancel)) return Cancelled("during the session configuration request");
  if (outcome.statusCode != kSessionConfigOk) {
    // The service may quote the key or the customer's token back in its
    // message, which also becomes the join's cause.
    const std::string errLine = redaction::RedactRemembered(outcome.errMessage);
    logger::Error("SessionConfig: Error in sess conf api call: " + errLine);
    return RequestFailure(outcome, errLine);
  }
  redaction::RememberSecret(outcome.token);
  logger::Info("SessionConfig: Session token received");
  // A failed write is logged there and does not prevent the launch.
  (void)CreateSettingsJSON(SettingsJson{"true", dc, outcome.token});
  std::vector<std::string> secrets = KeyForms(sessionKey);
  secrets.push_back(outcome.token);
  if (Status started = StartAgentLaunch(email, std::move(secrets)); !started) {
    // A failed update is the likelier reason for a missing agent.
    if (update.failure())
      return {update.failure()->failure,
              update.failure()->cause + "; the agent could not be started: " + started.error().text(),
              update.failure()->httpStatus};
    return {JoinFailure::AgentNotStarted, "the agent could not be started: " + started.error().text()};
  }
  return {};
}

}  // namespace pellora::session
