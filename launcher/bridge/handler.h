#pragma once
// The page bridge: the object behind the 18 script functions the join page
// calls, working on the one shared customer record.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "internal/cancel/cancellation.h"
#include "internal/customerrecord/customer_info.h"
#include "internal/result/result.h"
#include "launcher/bridge/held_queue.h"
#include "launcher/bridge/join_runner.h"
#include "launcher/session/join_report.h"
#include "launcher/webview/webview_interface.h"

namespace pellora {

class Handler {
 public:
  // What the handlers reach outside the bridge: saving the record and the
  // join hand-over. NewHandler wires the launcher's own. `joinDetails` runs
  // on the join's own thread, with a copy of the record to itself, and stops
  // soon once its cancellation is set.
  struct Services {
    std::function<Status(const CustomerInfo&)> save;
    std::function<session::JoinOutcome(CustomerInfo&, const std::string&, session::JoinReporter&,
                                       const Cancellation&)>
        joinDetails;
  };

  // How a script function uses its message.
  enum class MessageUse {
    None,    // ignores it
    Plain,   // takes its text
    Secret,  // takes its text, printed as "[REDACTED]"
  };
  // What becomes of a message that arrives while a join runs.
  enum class Hold {
    InOrder,  // run after the join, in arrival order
    Latest,   // the same, but only the last one of its name is kept
    Answer,   // answers the page: dropped when the page that asked has gone
    AtOnce,   // run at once (console lines, join details)
  };
  struct Route {
    const char* name;
    MessageUse use;
    Hold hold;
  };

  Handler(CustomerInfo& record, WebViewInterface& webView, Services services);
  ~Handler();

  CustomerInfo& customerInfo;
  WebViewInterface& view;

  void HandlesendRRSessionDigestToNativeCallback(const std::string& digest);
  void HandlesendCustomerDetailsToNativeCallback(const std::string& details);
  void HandlesendPelloraTitleToNativeCallback(const std::string& title);
  void HandlesendConsoleLogToNativeCallback(const std::string& text);
  // Starts a join beside the main loop; while one runs, logs "Join already
  // in progress, ignoring new join details" and drops the new one.
  void HandlesendJoinDetailsToNativeCallback(const std::string& joinDetails);
  // The same, with the details built only when a join starts.
  void StartJoin(const std::function<std::string()>& joinDetails);
  bool JoinRunning() const { return runner_.Running(); }
  // Stops a running join before the agent starts; `why` (a literal) ends its
  // one log line. Any thread, a signal's included.
  void CancelJoin(const char* why) { cancel_.Cancel(why); }
  // Runs `handle` with the message now, or, while a join runs, after it as
  // `route` says, with the text taken now (the message's value lives only as
  // long as this call). Past the held queue's bounds a message is dropped.
  void Deliver(const ScriptMessage& message, const Route& route, std::function<void(const ScriptMessage&)> handle);
  void HandleCustomerDetailCallback();
  void handleActiveSessionKey();
  void sendRRSessionDigest();
  void clearActiveSessionKey();
  void getSystemOs();

 private:
  class Reporter;
  void FinishJoin();

  Services services_;
  std::unique_ptr<Reporter> reporter_;
  bridge::JoinRunner runner_;
  session::JoinOutcome outcome_;  // written by the join's thread, read after it ended
  // The join's own record, the join's thread's alone while it runs; what it
  // changed against `joinStart_` is merged into `customerInfo` at the end.
  CustomerInfo joinRecord_;
  CustomerInfo joinStart_;
  bridge::HeldQueue held_;
  bool heldOverflow_ = false;  // told once a join
  Cancellation cancel_;  // of the running join
};

// The launcher's services: SaveConfig and the session's join handling.
Handler::Services LauncherServices();

std::unique_ptr<Handler> NewHandler(CustomerInfo& record, WebViewInterface& view);

// One script function the page may call, under its script name.
struct BridgeFunction {
  std::string name;
  WebViewInterface::Callback callback;
};

// The 18 script functions in binding order; each callback uses `handler`,
// which must outlive the bindings.
std::vector<BridgeFunction> BridgeFunctions(Handler& handler);

}  // namespace pellora
