// The launcher's entry point: wires the real window, page bridge, custom-domain
// lookup and Upgrader start into the run sequence.
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "internal/process/process.h"
#include "internal/redaction/redacting_console.h"
#include "internal/servicecontract/service_domain.h"
#include "internal/systemlibs/system_libraries.h"
#include "launcher/bridge/handler.h"
#include "launcher/core/run_sequence.h"
#include "launcher/paths/paths.h"
#include "launcher/webview/linux_webview.h"
#include "launcher/webview/start_failure_dialog.h"
#include "launcher/webview/toolkit_preload.h"
#include "internal/logger/logger.h"

namespace {

// Starts the Upgrader ("--cmd update") in a new session with no standard
// streams, not waited for; logs the outcome.
void LaunchUpdater() {
  using namespace pellora;
  auto pid = process::SpawnDetached(paths::UPDATER_PATH, {"--cmd", "update"});
  if (!pid) {
    logger::Error("Error starting updater process: " + pid.error().text());
    return;
  }
  logger::Info("Updater launched successfully with PID: " + std::to_string(*pid));
}

}  // namespace

int main(int argc, char** argv) {
  using namespace pellora;
  // Before anything prints: every console line hides the secrets the process
  // comes to hold.
  redaction::RedactConsole(std::cout);
  // Checked before anything else, --version included, so that a system
  // lacking a library says so in one line naming the package.
  if (Status s = systemlibs::LoadSystemLibraries(); !s) {
    std::fprintf(stderr, "%s\n", s.error().text().c_str());
    std::fflush(stderr);
    if (argc == 1) {
      // A start from the menu: the customer sees no standard error.
      paths::SetLogDirectory();
      logger::Error(s.error().text());
      webview::ShowStartFailureDialog(s.error().text());
    }
    _exit(1);
  }
  core::UiParts ui;
  ui.newWebView = [](CustomerInfo& record) { return NewWebView(record); };
  ui.attachBridge = [](CustomerInfo& record, WebViewInterface& view, std::vector<core::ScriptFunction>& out) {
    std::shared_ptr<Handler> handler = NewHandler(record, view);
    view.SetHandler(handler.get());
    for (auto& f : BridgeFunctions(*handler)) out.push_back({f.name, f.callback});
    return std::shared_ptr<void>(handler);
  };
  ui.serviceDomain = [](const std::string& server, const std::string& token, const std::vector<std::string>& secrets) {
    return servicecontract::ServiceDomainCall(server, token, secrets);
  };
  ui.launchUpdater = LaunchUpdater;
  ui.preloadToolkit = [] { webview::StartToolkitPreload(); };
  ui.showStartFailure = [](const std::string& sentence) { webview::ShowStartFailureDialog(sentence); };

  int status = core::RunLauncher(std::vector<std::string>(argv + 1, argv + argc), ui);
  std::cout.flush();  // a last console text without its line end
  std::fflush(nullptr);
  // An agent launch may still run on its own task; the process ends here
  // without unwinding statics under it.
  _exit(status);
}
