#include "launcher/session/session_config.h"

#include <exception>
#include <thread>
#include <vector>

#include "internal/https/https_client.h"
#include "internal/servicecontract/service_contract.h"
#include "launcher/agent/agent_update.h"
#include "launcher/session/agent_launch.h"
#include "launcher/session/agent_settings.h"
#include "launcher/session/redact.h"
#include "logger/logger.h"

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

void StartAgentLaunch(const std::string& email, std::vector<std::string> secrets) {
  try {
    std::thread([email, secrets = std::move(secrets)] {
      try {
        LaunchRemoteControl(email, secrets);
      } catch (const std::exception& e) {
        logger::Error(std::string("Agent launch ended by an unexpected fault: ") + e.what());
      } catch (...) {
        logger::Error("Agent launch ended by an unexpected fault");
      }
    }).detach();
  } catch (const std::exception& e) {
    logger::Error(std::string("Error starting the agent launch: ") + e.what());
  }
}

}  // namespace

SessionConfigOutcome SessionConfigCall(const std::string& host, const std::string& sessionKey) {
  logger::Debug("SessionConfig: parse sess conf ID [REDACTED]");
  if (Status hostOk = CheckHost(host); !hostOk) {
    logger::Error("SessionConfig: Error creating Sess conf request: " + hostOk.error().text());
    return {"", 0, ""};
  }
  const std::string url = servicecontract::SessionConfigUrl(host, sessionKey);
  // Default limits: 10 s to connect, 30 s in all.
  auto response = https::Fetch(https::Method::Post, url, https::Limits{});
  if (!response) {
    const std::string why = RedactSecrets(response.error().text(), KeyForms(sessionKey));
    if (https::IsBodyReadFailure(response.error())) {
      logger::Error("SessionConfig: Error reading sess conf response body: " + why);
    } else {
      logger::Error("SessionConfig: Error performing sess conf request: " + why);
    }
    return {"", 0, ""};
  }
  logger::Debug("SessionConfig: parsed sess conf response");
  return ParseSessionConfigAnswer(response->body);
}

void SessionConfig(const std::string& host, const std::string& sessionKey, const std::string& email,
                   const std::string& dc) {
  // A host that is no bare host name would send the agent download and the
  // session key elsewhere (a path, a user part, a fragment): nothing goes out.
  if (Status hostOk = CheckHost(host); !hostOk) {
    logger::Error("SessionConfig: Error creating Sess conf request: " + hostOk.error().text());
    logger::Error("SessionConfig: Error in sess conf api call: ");
    return;
  }
  agent::DoUpdate(host, "");
  SessionConfigOutcome outcome = SessionConfigCall(host, sessionKey);
  if (outcome.statusCode != kSessionConfigOk) {
    // The service may quote the key back in its message.
    logger::Error("SessionConfig: Error in sess conf api call: " + RedactSecrets(outcome.errMessage, KeyForms(sessionKey)));
    return;
  }
  logger::Info("SessionConfig: Session token received");
  // A failed write is logged there and does not prevent the launch.
  (void)CreateSettingsJSON(SettingsJson{"true", dc, outcome.token});
  std::vector<std::string> secrets = KeyForms(sessionKey);
  secrets.push_back(outcome.token);
  StartAgentLaunch(email, std::move(secrets));
}

}  // namespace pellora::session
