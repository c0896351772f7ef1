#pragma once
// The launcher's run sequence: command line, per-user paths and log, the
// single-instance check, the customer record, the custom domain, the window
// with its page bridge, and the Upgrader once the window has closed.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "internal/customerrecord/customer_info.h"
#include "internal/result/result.h"
#include "launcher/core/instance_check.h"
#include "launcher/core/instance_socket.h"
#include "launcher/webview/webview_interface.h"

namespace pellora::core {

struct ScriptFunction {
  std::string name;
  WebViewInterface::Callback callback;
};

// What the run sequence needs from the window side; main() wires the real
// toolkit, tests a double.
struct UiParts {
  std::function<std::unique_ptr<WebViewInterface>(CustomerInfo&)> newWebView;
  // Makes the Handler for (record, view), attaches it with SetHandler and
  // returns the script functions in binding order. The returned holder keeps
  // the Handler alive for the life of the window.
  std::function<std::shared_ptr<void>(CustomerInfo&, WebViewInterface&, std::vector<ScriptFunction>&)> attachBridge;
  // The custom-domain lookup (server, token, the record's other secrets to
  // keep out of its log lines) -> domain.
  std::function<Result<std::string>(const std::string&, const std::string&, const std::vector<std::string>&)>
      serviceDomain;
  // Starts the Upgrader.
  std::function<void()> launchUpdater;
  // Optional: starts loading the toolkit's libraries while the start-up
  // checks run; newWebView's Initialize waits for it.
  std::function<void()> preloadToolkit;
  // The single-instance check: true when another launcher of the same user
  // runs. It looks at every process on the machine, so tests supply their own.
  std::function<bool()> otherInstanceRunning = CheckOtherInstances;
  // How long a second start waits for the running launcher's socket.
  std::chrono::milliseconds waitForRunningInstance = kWaitForSocket;
  // Optional: shows why the start cannot go on where the customer sees it
  // without a terminal (it is on standard error and in the log already).
  std::function<void(const std::string&)> showStartFailure;
};

// Runs the launcher with its arguments (without the program name) and
// returns the process's exit status. Installer mode ends the process itself.
int RunLauncher(const std::vector<std::string>& args, const UiParts& ui);

// "https://HOST/PATH" with "?pellora_token=..." when a token is set; the
// second form shows the token as "[REDACTED]" for the log.
std::string PageAddress(const CustomerInfo& record);
std::string PageAddressForLog(const CustomerInfo& record);

}  // namespace pellora::core
