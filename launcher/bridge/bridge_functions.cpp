// The 18 script functions of the page contract, in binding order, with the
// log lines of each. Handlers that do not use the message never ask for its
// text, so nothing is printed for them.
#include "launcher/bridge/handler.h"
#include "launcher/bridge/launch_url.h"
#include "launcher/bridge/page_scripts.h"
#include "logger/logger.h"

namespace pellora {
namespace {

// Secret messages (digest, join details, session key) are printed as
// "[REDACTED]" when their text is taken out.
constexpr bool kSecret = true;
constexpr bool kPlain = false;

void getRRSessionDigestCallback(Handler& h, const ScriptMessage&) {
  logger::Debug("getRRSessionDigestCallback invoked");
  h.sendRRSessionDigest();
}

void sendRRSessionDigestToNativeCallback(Handler& h, const ScriptMessage& m) {
  const std::string digest = m.Text(kSecret);
  logger::Debug("sendRRSessionDigestToNativeCallback: [REDACTED]");
  h.HandlesendRRSessionDigestToNativeCallback(digest);
}

void clearPelloraDigestCallback(Handler&, const ScriptMessage&) { logger::Info("clearPelloraDigestCallback invoked"); }

void clearRRSessionDigestCallback(Handler&, const ScriptMessage&) {
  logger::Info("clearRRSessionDigestCallback invoked");
}

void sendCustomerDetailsToNativeCallback(Handler& h, const ScriptMessage& m) {
  const std::string details = m.Text(kPlain);
  logger::Debug("sendCustomerDetailsToNativeCallback invoked");
  logger::Debug("Customer details: " + details);
  h.HandlesendCustomerDetailsToNativeCallback(details);
}

void sendPelloraTitleToNativeCallback(Handler& h, const ScriptMessage& m) {
  const std::string title = m.Text(kPlain);
  logger::Debug("sendPelloraTitleToNativeCallback invoked");
  logger::Debug("Title received: " + title);
  h.HandlesendPelloraTitleToNativeCallback(title);
}

void sendConsoleLogToNativeCallback(Handler& h, const ScriptMessage& m) {
  const std::string text = m.Text(kPlain);
  logger::Debug("sendConsoleLogToNativeCallback invoked");
  h.HandlesendConsoleLogToNativeCallback(text);
}

void pelloraLoadedCallback(Handler&, const ScriptMessage&) { logger::Debug("pelloraLoadedCallback invoked"); }

void sendJoinDetailsToNativeCallback(Handler& h, const ScriptMessage& m) {
  const std::string details = m.Text(kSecret);
  logger::Debug("sendJoinDetailsToNativeCallback invoked");
  logger::Debug("Join details: [REDACTED]");
  h.HandlesendJoinDetailsToNativeCallback(details);
}

void sendJoinReportAbuseLinkToNativeCallback(Handler&, const ScriptMessage& m) {
  const std::string link = m.Text(kPlain);
  logger::Debug("sendJoinReportAbuseLinkToNativeCallback invoked");
  logger::Debug("Report abuse link: " + link);
  // A missing browser goes unreported; an address that is no web address is
  // refused and logged.
  if (Status ok = bridge::CheckLaunchableUrl(link); !ok) {
    logger::Error("Report abuse link not opened: " + ok.error().text());
    return;
  }
  (void)bridge::LaunchUrl(link);
}

void sendProxyDetailsToNativeCallback(Handler&, const ScriptMessage&) {
  logger::Debug("sendProxyDetailsToNativeCallback invoked");
}

void sendRRSessionKeyToNativeCallback(Handler& h, const ScriptMessage& m) {
  const std::string key = m.Text(kSecret);
  logger::Debug("RR session key: [REDACTED]");
  h.HandlesendJoinDetailsToNativeCallback(bridge::SessionKeyJoinDetails(key, h.customerInfo.Email));
}

void getCustomerDetailsCallback(Handler& h, const ScriptMessage&) {
  logger::Debug("getCustomerDetailsCallback invoked");
  h.HandleCustomerDetailCallback();
}

void getProxyDetailsCallback(Handler&, const ScriptMessage&) { logger::Debug("getProxyDetailsCallback invoked"); }

void getActiveSessionKeyCallback(Handler& h, const ScriptMessage& m) {
  logger::Info("Join details received: " + m.Text(kPlain));
  h.handleActiveSessionKey();
}

void clearActiveSessionKeyCallback(Handler& h, const ScriptMessage&) {
  logger::Debug("clearActiveSessionKeyCallback invoked");
  h.clearActiveSessionKey();
}

void getSystemOsCallback(Handler& h, const ScriptMessage&) {
  logger::Debug("getSystemOsCallback invoked");
  h.getSystemOs();
}

void openProxySettings(Handler&, const ScriptMessage&) { logger::Debug("openProxySettings invoked"); }

}  // namespace

std::vector<BridgeFunction> BridgeFunctions(Handler& handler) {
  using Row = void (*)(Handler&, const ScriptMessage&);
  static const std::pair<const char*, Row> kTable[] = {
      {"getRRSessionDigest", getRRSessionDigestCallback},
      {"sendRRSessionDigestToNative", sendRRSessionDigestToNativeCallback},
      {"clearPelloraDigest", clearPelloraDigestCallback},
      {"clearRRSessionDigest", clearRRSessionDigestCallback},
      {"sendCustomerDetailsToNative", sendCustomerDetailsToNativeCallback},
      {"sendPelloraTitleToNative", sendPelloraTitleToNativeCallback},
      {"consoleHandler", sendConsoleLogToNativeCallback},
      {"pelloraLoaded", pelloraLoadedCallback},
      {"sendJoinDetailsToNative", sendJoinDetailsToNativeCallback},
      {"sendJoinReportAbuseLinkToNative", sendJoinReportAbuseLinkToNativeCallback},
      {"sendProxyDetailsToNative", sendProxyDetailsToNativeCallback},
      {"sendRRSessionKeyToNative", sendRRSessionKeyToNativeCallback},
      {"getCustomerDetails", getCustomerDetailsCallback},
      {"getProxyDetails", getProxyDetailsCallback},
      {"getActiveSessionKey", getActiveSessionKeyCallback},
      {"clearActiveSessionKey", clearActiveSessionKeyCallback},
      {"getSystemOs", getSystemOsCallback},
      {"openProxy", openProxySettings},
  };
  std::vector<BridgeFunction> functions;
  for (const auto& [name, row] : kTable)
    functions.push_back({name, [&handler, row = row](const ScriptMessage& m) { row(handler, m); }});
  return functions;
}

}  // namespace pellora
