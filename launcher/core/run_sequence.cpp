#include "launcher/core/run_sequence.h"

#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <future>
#include <iostream>

#include "internal/servicecontract/service_contract.h"
#include "launcher/config/config_store.h"
#include "launcher/core/command_line.h"
#include "launcher/core/conf_file.h"
#include "launcher/core/end_signals.h"
#include "launcher/core/instance_socket.h"
#include "launcher/core/launch_token.h"
#include "launcher/core/window_presenter.h"
#include "launcher/paths/paths.h"
#include "launcher/texts/texts.h"
#include "internal/logger/logger.h"

namespace pellora::core {
namespace {

std::string Describe(std::exception_ptr fault) {
  try {
    std::rethrow_exception(fault);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown fault";
  }
}

// Within the second start's wait for the answer (instance_socket.cpp).
constexpr auto kPresentAnswerWithin = std::chrono::seconds(5);

// What the second start tells the customer.
std::string PresentedLine(PresentOutcome outcome) {
  switch (outcome) {
    case PresentOutcome::BroughtToFront:
      return "Pellora is already running: its window has been brought to the front.";
    case PresentOutcome::AskedForAttention:
      return "Pellora is already running: the desktop did not bring its window to the front, but was asked to "
             "point it out (look in the task bar or the notifications).";
    case PresentOutcome::WindowClosed:
      return "Pellora is already running, but its window has been closed and it is ending: start Pellora again in "
             "a moment.";
  }
  return "";
}

// Writes "APP CLOSE" however the sequence ends once it has been armed.
struct CloseMarker {
  ~CloseMarker() { logger::Info("APP CLOSE"); }
};

// A start that cannot go on says why on standard error, in the log and,
// started from the menu, where the customer sees it.
void TellStartFailure(const UiParts& ui, const std::string& sentence) {
  logger::Error(sentence);
  std::cerr << sentence << "\n";
  std::cerr.flush();
  if (ui.showStartFailure) ui.showStartFailure(sentence);
}

// Everything after the single-instance check: the record, the window with
// its page bridge and main loop, and the Upgrader once the window has closed.
void RunArmed(const UiParts& ui) {
  logger::Info("APP START");
  CloseMarker closeMarker;

  LoadedConfig loaded = LoadConfig(paths::CONF);
  CustomerInfo record = std::move(loaded.record);
  if (!loaded.status) {
    const std::string& why = loaded.status.error().text();
    logger::Warn("Config not found \u2014 creating default: " + why);
    if (loaded.status.error().code() != ErrorCode::ReadFailed) {
      // The file exists but cannot be read as a record: keep its bytes
      // before the start saves an empty record over it.
      auto kept = KeepUnreadableConfig(paths::CONF);
      if (kept) logger::Warn("Unreadable configuration kept as " + *kept);
      else logger::Warn("Could not keep the unreadable configuration: " + kept.error().text());
    }
    Status created = createConfFileIfMissing();
    if (!created) {
      logger::Error("Fatal: cannot create config: " + created.error().text());
      return;
    }
  }
  logger::Debug("Loaded config: " + DumpCustomerInfo(record));
  texts::UseLanguage(record.Language);
  (void)SaveConfig(record);

  if (record.PathForPellora != "pellora") {
    logger::Warn("Non-default path for Pellora detected: " + record.PathForPellora);
    // The customer learns what to do; the record's value itself stays in
    // the log.
    TellStartFailure(ui, std::string(record.PathForPellora.empty()
                                         ? "Pellora is not set up for this user: install it"
                                         : "Pellora's configuration is not for the join page: install it again") +
                             " with the install script of the Pellora bundle (./install --help tells how).");
    return;
  }

  // The lookup is a network round trip; it runs while the toolkit loads and
  // the window is built, and its answer is taken before the page address is.
  std::future<Result<std::string>> lookup;
  if (!record.WebServer.empty() && !record.PelloraToken.empty()) {
    lookup = std::async(std::launch::async, ui.serviceDomain, record.WebServer, record.PelloraToken,
                        std::vector<std::string>{record.SessionDigest, record.ActiveSessionKey});
  }

  std::unique_ptr<WebViewInterface> view = ui.newWebView(record);
  Status initialized = view->Initialize();
  if (lookup.valid()) {
    Result<std::string> domain = lookup.get();
    if (!domain) logger::Error("Error getting custom domain: " + domain.error().text());
    else if (!domain->empty()) record.WebServer = *domain;
  }
  if (!initialized) {
    TellStartFailure(ui, "WebView initialization error: " + initialized.error().text());
    return;
  }
  // Loading the toolkit, building the window and the lookup's request leave
  // megabytes of freed heap behind that the page would never reuse; their
  // pages go back to the system before the page grows the process.
  malloc_trim(0);

  // Later starts of this user ask here for the window instead of opening
  // one of their own. It goes before the view does.
  Result<std::unique_ptr<InstanceListener>> listener =
      InstanceListener::Start([presenter = view.get()](const std::string& launchToken) {
        return PresentOnMainLoop(*presenter, launchToken, kPresentAnswerWithin);
      });
  if (!listener) logger::Warn("A second start cannot bring this window to the front: " + listener.error().text());

  std::vector<ScriptFunction> functions;
  std::shared_ptr<void> handler = ui.attachBridge(record, *view, functions);

  logger::Debug("Binding JavaScript functions...");
  for (auto& f : functions) (void)view->BindFunction(f.name, f.callback);
  logger::Debug("All functions bound successfully");

  // Ends before the bridge and the view do.
  Result<std::unique_ptr<EndSignals>> endSignals = EndSignals::Start([presenter = view.get()](int) {
    presenter->RunOnMainLoop([presenter] { presenter->Close("the launcher was told to end by a signal"); });
  });
  if (!endSignals) logger::Warn("A signal ends the launcher without closing its window: " + endSignals.error().text());

  logger::Info("Loading URL: " + PageAddressForLog(record));
  view->LoadURL(PageAddress(record));

  logger::Debug("About to start webview Run() loop");
  try {
    view->Run();
    logger::Info("Webview Run() loop completed");
    ui.launchUpdater();
  } catch (...) {
    std::string what = "PANIC in webview.Run(): " + Describe(std::current_exception());
    logger::Error(what);
    std::cerr << what << "\n";
  }
}

}  // namespace

std::string PageAddress(const CustomerInfo& record) {
  return servicecontract::JoinPageUrl(record.WebServer, record.PathForPellora, record.PelloraToken);
}

std::string PageAddressForLog(const CustomerInfo& record) {
  std::string base = servicecontract::JoinPageUrl(record.WebServer, record.PathForPellora, "");
  return record.PelloraToken.empty() ? base : base + "?pellora_token=[REDACTED]";
}

int RunLauncher(const std::vector<std::string>& args, const UiParts& ui) {
  try {
    CommandLineOutcome cli = handleCLIArgs(args);
    if (!cli.status) {
      std::cerr << cli.status.error().text() << "\n";
      return 1;
    }
    if (cli.handled) return cli.exitStatus;

    if (ui.preloadToolkit) ui.preloadToolkit();
    paths::SetLogDirectory();
    if (ui.otherInstanceRunning()) {
      logger::Info("Another instance is already running. Exiting");
      // Started from the menu, the customer sees the window they already have.
      Result<PresentOutcome> asked = AskRunningInstanceToPresent(LaunchTokenFromEnvironment(), ui.waitForRunningInstance);
      if (asked) {
        std::cerr << PresentedLine(*asked) << "\n";
      } else {
        logger::Warn("Could not bring the running window to the front: " + asked.error().text());
        std::cerr << "Pellora is already running; its window could not be brought to the front ("
                  << asked.error().text() << ").\n";
      }
      return 1;
    }
    RunArmed(ui);
    return 0;
  } catch (...) {
    std::cerr << "Program crashed: " << Describe(std::current_exception()) << "\n";
    std::cerr.flush();
    return 0;
  }
}

}  // namespace pellora::core
