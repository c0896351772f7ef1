// The 18 script functions of the page contract, in binding order, with the
// log lines of each. Handlers that do not use the message never ask for its
// text, so nothing is printed for them.
#include "internal/redaction/secret_book.h"
#include "launcher/bridge/handler.h"
#include "launcher/bridge/launch_url.h"
#include "launcher/bridge/page_scripts.h"
#include "internal/logger/logger.h"

namespace pellora {
namespace {

// Secret messages (digest, join details, session key) are printed as
// "[REDACTED]" when their text is taken out.
constexpr bool kSecret = true;
// Passing this flag lets Text print the message itself, so rows using it are for text that may
// appear in the log.
constexpr bool kPlain = false;

// The answer does not travel back as a return value: the handler evaluates a script in the view
// that carries the record's stored digest.
void getRRSessionDigestCallback(Handler& h, const ScriptMessage&) {
  logger::Debug("getRRSessionDigestCallback invoked");
  h.sendRRSessionDigest();
}

void sendRRSessionDigestToNativeCallback(Handler& h, const ScriptMessage& m) {
  // The text is taken out before the row's own log line, so whatever Text prints comes first.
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

// The window title changes at once, while the record's copy reaches disk only when something else
// saves the record.
void sendPelloraTitleToNativeCallback(Handler& h, const ScriptMessage& m) {
  const std::string title = m.Text(kPlain);
  logger::Debug("sendPelloraTitleToNativeCallback invoked");
  logger::Debug("Title received: " + title);
  h.HandlesendPelloraTitleToNativeCallback(title);
}

void sendConsoleLogToNativeCallback(Handler& h, const ScriptMessage& m) {
  // The text is expected to be JSON with a level and a message; when it does not parse, the
  // handler logs one error and relays nothing.
  const std::string text = m.Text(kPlain);
  logger::Debug("sendConsoleLogToNativeCallback invoked");
  h.HandlesendConsoleLogToNativeCallback(text);
}

void pelloraLoadedCallback(Handler&, const ScriptMessage&) { logger::Debug("pelloraLoadedCallback invoked"); }

// Bound as Use::Join, so it arrives even while a join runs; StartJoin then logs that and drops the
// new details.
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
    // The link goes no further than this line when the check refuses it; the reason is logged and
    // LaunchUrl is not reached.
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
  // Hidden from now on, even when a running join leaves this one unused.
  redaction::RememberSecret(key);
  logger::Debug("RR session key: [REDACTED]");
  // The record is read only when no join has it.
  h.StartJoin([&] { return bridge::SessionKeyJoinDetails(key, h.customerInfo.Email); });
}

void getCustomerDetailsCallback(Handler& h, const ScriptMessage&) {
  logger::Debug("getCustomerDetailsCallback invoked");
  h.HandleCustomerDetailCallback();
}

void getProxyDetailsCallback(Handler&, const ScriptMessage&) { logger::Debug("getProxyDetailsCallback invoked"); }

void getActiveSessionKeyCallback(Handler& h, const ScriptMessage& m) {
  // The message serves only for this line; the key sent back to the page comes from the customer
  // record.
  logger::Info("Join details received: " + m.Text(kPlain));
  h.handleActiveSessionKey();
}

void clearActiveSessionKeyCallback(Handler& h, const ScriptMessage&) {
  // The handler empties the key in the record and then saves the record, so the change outlasts
  // this run.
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
  using Use = Handler::MessageUse;
  using Hold = Handler::Hold;
  struct Entry {
    Handler::Route route;  // its use must match what the row takes: a held message keeps only that
    Row row;
  };
  static const Entry kTable[] = {
      {{"getRRSessionDigest", Use::None, Hold::Answer}, getRRSessionDigestCallback},
      {{"sendRRSessionDigestToNative", Use::Secret, Hold::InOrder}, sendRRSessionDigestToNativeCallback},
      {{"clearPelloraDigest", Use::None, Hold::InOrder}, clearPelloraDigestCallback},
      {{"clearRRSessionDigest", Use::None, Hold::InOrder}, clearRRSessionDigestCallback},
      {{"sendCustomerDetailsToNative", Use::Plain, Hold::Latest}, sendCustomerDetailsToNativeCallback},
      {{"sendPelloraTitleToNative", Use::Plain, Hold::Latest}, sendPelloraTitleToNativeCallback},
      {{"consoleHandler", Use::Plain, Hold::AtOnce}, sendConsoleLogToNativeCallback},
      {{"pelloraLoaded", Use::None, Hold::InOrder}, pelloraLoadedCallback},
      {{"sendJoinDetailsToNative", Use::Secret, Hold::AtOnce}, sendJoinDetailsToNativeCallback},
      {{"sendJoinReportAbuseLinkToNative", Use::Plain, Hold::InOrder}, sendJoinReportAbuseLinkToNativeCallback},
      {{"sendProxyDetailsToNative", Use::None, Hold::InOrder}, sendProxyDetailsToNativeCallback},
      {{"sendRRSessionKeyToNative", Use::Secret, Hold::AtOnce}, sendRRSessionKeyToNativeCallback},
      {{"getCustomerDetails", Use::None, Hold::Answer}, getCustomerDetailsCallback},
      {{"getProxyDetails", Use::None, Hold::InOrder}, getProxyDetailsCallback},
      {{"getActiveSessionKey", Use::Plain, Hold::Answer}, getActiveSessionKeyCallback},
      {{"clearActiveSessionKey", Use::None, Hold::InOrder}, clearActiveSessionKeyCallback},
      {{"getSystemOs", Use::None, Hold::Answer}, getSystemOsCallback},
      {{"openProxy", Use::None, Hold::InOrder}, openProxySettings},
  };
  std::vector<BridgeFunction> functions;
  for (const Entry& e : kTable)
    functions.push_back({e.route.name, [&handler, route = e.route, row = e.row](const ScriptMessage& m) {
                           handler.Deliver(m, route, [&handler, row](const ScriptMessage& held) { row(handler, held); });
                         }});
  return functions;
}

}  // namespace pellora
