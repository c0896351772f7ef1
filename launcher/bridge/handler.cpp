// The Handler's methods: storing what the page sends, answering what it asks.
#include "launcher/bridge/handler.h"

#include "launcher/bridge/console_relay.h"
#include "launcher/bridge/page_scripts.h"
#include "launcher/config/config_store.h"
#include "logger/logger.h"
#ifdef PELLORA_HAVE_SESSION
#include "launcher/session/join_details.h"
#endif

namespace pellora {

Handler::Handler(CustomerInfo& record, WebViewInterface& webView, Services services)
    : customerInfo(record), view(webView), services_(std::move(services)) {}

Handler::Services LauncherServices() {
  Handler::Services s;
  s.save = [](const CustomerInfo& record) { return SaveConfig(record); };
#ifdef PELLORA_HAVE_SESSION
  s.joinDetails = [](CustomerInfo& record, const std::string& text) { session::HandleJoinDetails(record, text); };
#else
  s.joinDetails = [](CustomerInfo&, const std::string&) {
    logger::Error("Join details not handled: this build has no session handling");
  };
#endif
  return s;
}

std::unique_ptr<Handler> NewHandler(CustomerInfo& record, WebViewInterface& view) {
  return std::make_unique<Handler>(record, view, LauncherServices());
}

void Handler::HandlesendRRSessionDigestToNativeCallback(const std::string& digest) {
  customerInfo.SessionDigest = digest;
  (void)services_.save(customerInfo);
}

void Handler::HandlesendCustomerDetailsToNativeCallback(const std::string& details) {
  logger::Debug("Received Customer Details: " + details);
  if (Status decoded = DecodeCustomerInfo(details, customerInfo); !decoded)
    logger::Error("Error unmarshalling customer info: " + decoded.error().text());
  else
    logger::Debug("Unmarshalled customer info: " + DumpCustomerInfo(customerInfo));
  if (Status saved = services_.save(customerInfo); !saved)
    logger::Error("Error saving customer info: " + saved.error().text());
}

void Handler::HandlesendPelloraTitleToNativeCallback(const std::string& title) {
  view.setTitle(title);
  customerInfo.Title = title;  // saved with the record's next save
}

void Handler::HandlesendConsoleLogToNativeCallback(const std::string& text) {
  const bridge::ConsoleEntry entry = bridge::ParseConsoleMessage(text);
  if (!entry.parsed) {
    logger::Error("Error parsing session details: " + entry.parsed.error().text());
    return;
  }
  for (const auto& w : entry.warnings) logger::Warn(w);
  logger::Info(bridge::ConsoleLogLine(entry));
}

void Handler::HandlesendJoinDetailsToNativeCallback(const std::string& joinDetails) {
  services_.joinDetails(customerInfo, joinDetails);
}

void Handler::HandleCustomerDetailCallback() {
  const std::string script = bridge::CustomerDetailsScript(customerInfo);
  logger::Debug("Send customer details to webview");
  logger::Debug("Script to be executed: " + script);
  view.Eval(script);
}

void Handler::handleActiveSessionKey() {
  logger::Debug("Script to be executed for active session key: " + bridge::ActiveSessionKeyScript("[REDACTED]"));
  view.Eval(bridge::ActiveSessionKeyScript(customerInfo.ActiveSessionKey));
}

void Handler::sendRRSessionDigest() {
  logger::Debug("Customer info: " + DumpCustomerInfo(customerInfo));
  logger::Debug("Session digest constructor: [REDACTED]");
  view.Eval(bridge::SessionDigestScript(customerInfo.SessionDigest));  // the script is never logged
}

void Handler::clearActiveSessionKey() {
  customerInfo.ActiveSessionKey.clear();
  (void)services_.save(customerInfo);
}

void Handler::getSystemOs() {
  const std::string script = bridge::SystemOsScript();
  logger::Debug("Script to be executed for system OS: " + script);
  view.Eval(script);
}

}  // namespace pellora
