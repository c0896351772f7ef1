#pragma once
// The page bridge: the object behind the 18 script functions the join page
// calls, working on the one shared customer record.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "internal/customerrecord/customer_info.h"
#include "internal/result/result.h"
#include "launcher/webview/webview_interface.h"

namespace pellora {

class Handler {
 public:
  // What the handlers reach outside the bridge: saving the record and the
  // join hand-over. NewHandler wires the launcher's own.
  struct Services {
    std::function<Status(const CustomerInfo&)> save;
    std::function<void(CustomerInfo&, const std::string&)> joinDetails;
  };

  Handler(CustomerInfo& record, WebViewInterface& webView, Services services);

  CustomerInfo& customerInfo;
  WebViewInterface& view;

  void HandlesendRRSessionDigestToNativeCallback(const std::string& digest);
  void HandlesendCustomerDetailsToNativeCallback(const std::string& details);
  void HandlesendPelloraTitleToNativeCallback(const std::string& title);
  void HandlesendConsoleLogToNativeCallback(const std::string& text);
  void HandlesendJoinDetailsToNativeCallback(const std::string& joinDetails);
  void HandleCustomerDetailCallback();
  void handleActiveSessionKey();
  void sendRRSessionDigest();
  void clearActiveSessionKey();
  void getSystemOs();

 private:
  Services services_;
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
