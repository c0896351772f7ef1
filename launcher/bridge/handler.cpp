// The Handler's methods: storing what the page sends, answering what it asks.
#include "launcher/bridge/handler.h"

#include <string>
#include <utility>

#include "internal/customerrecord/record_secrets.h"
#include "launcher/bridge/console_relay.h"
#include "launcher/bridge/join_status.h"
#include "launcher/bridge/launch_url.h"
#include "launcher/bridge/page_scripts.h"
#include "launcher/config/config_store.h"
#include "launcher/texts/texts.h"
#include "internal/logger/logger.h"
#include "launcher/session/join_details.h"

namespace pellora {

// The join's stages, told on its thread, shown on the main loop while the
// join still runs (a late one never covers the join's end).
class Handler::Reporter : public session::JoinReporter {
 public:
  explicit Reporter(Handler& h) : h_(h) {}
  void Checking() override { Show(bridge::CheckingStatus()); }
  void Downloading(long long written, long long announced) override {
    Show(bridge::DownloadingStatus(written, announced));
  }
  void Installing() override { Show(bridge::InstallingStatus()); }
  void UpdateFailed(agent::UpdateFailure, const std::string&) override {}  // the outcome names it
  void Starting() override { Show(bridge::StartingStatus()); }

 private:
  void Show(StatusStrip strip) {
    h_.view.RunOnMainLoop([&h = h_, strip = std::move(strip)] {
      if (h.runner_.Running()) h.view.ShowStatus(strip);
    });
  }
  Handler& h_;
};

namespace {

// A join works on its own copy of the customer record; what it changed is
// written back into the window's record when it ends: each field that
// `after` holds differently from `before` is set in `into`.
void MergeRecordChanges(const CustomerInfo& before, const CustomerInfo& after, CustomerInfo& into) {
  static constexpr std::string CustomerInfo::*kFields[] = {
      &CustomerInfo::Name,          &CustomerInfo::Company,      &CustomerInfo::Email,
      &CustomerInfo::Language,      &CustomerInfo::PelloraToken, &CustomerInfo::SessionDigest,
      &CustomerInfo::DC,            &CustomerInfo::WebServer,    &CustomerInfo::PathForPellora,
      &CustomerInfo::ActiveSessionKey, &CustomerInfo::Title};
  static_assert(sizeof(kFields) / sizeof(kFields[0]) * sizeof(std::string) == sizeof(CustomerInfo),
                "every field of the record is merged");
  for (auto field : kFields)
    if (after.*field != before.*field) into.*field = after.*field;
}

// A message held for after the join: its text taken at arrival (and printed
// then), handed out again without printing.
class HeldMessage : public ScriptMessage {
 public:
  explicit HeldMessage(std::string text) : text_(std::move(text)) {}
  std::string Text(bool) const override { return text_; }

 private:
  std::string text_;
};

}  // namespace

Handler::Handler(CustomerInfo& record, WebViewInterface& webView, Services services)
    : customerInfo(record),
      view(webView),
      services_(std::move(services)),
      reporter_(std::make_unique<Reporter>(*this)),
      runner_([&webView](std::function<void()> task) { webView.RunOnMainLoop(std::move(task)); }) {}

// A join still running (the main loop ended by a fault) writes into this
// object until it ends; it starts no agent for a launcher that is ending.
Handler::~Handler() {
  if (runner_.Running()) cancel_.Cancel("the launcher is ending after a fault");
  runner_.Wait();
}

Handler::Services LauncherServices() {
  Handler::Services s;
  s.save = [](const CustomerInfo& record) { return SaveConfig(record); };
  s.joinDetails = [](CustomerInfo& record, const std::string& text, session::JoinReporter& reporter,
                     const Cancellation& cancel) { return session::HandleJoinDetails(record, text, &reporter, &cancel); };
  return s;
}

std::unique_ptr<Handler> NewHandler(CustomerInfo& record, WebViewInterface& view) {
  view.SetBrowserOpener([](const std::string& address) {
    Status opened = bridge::CheckLaunchableUrl(address);
    if (opened) opened = bridge::LaunchUrl(address);
    if (!opened) logger::Error("Link not opened in the browser: " + opened.error().text());
  });
  return std::make_unique<Handler>(record, view, LauncherServices());
}

void Handler::HandlesendRRSessionDigestToNativeCallback(const std::string& digest) {
  customerInfo.SessionDigest = digest;
  RememberRecordSecrets(customerInfo);
  (void)services_.save(customerInfo);
}

void Handler::HandlesendCustomerDetailsToNativeCallback(const std::string& details) {
  logger::Debug("Received Customer Details: " + details);
  if (Status decoded = DecodeCustomerInfo(details, customerInfo); !decoded)
    logger::Error("Error unmarshalling customer info: " + decoded.error().text());
  else
    logger::Debug("Unmarshalled customer info: " + DumpCustomerInfo(customerInfo));
  RememberRecordSecrets(customerInfo);
  texts::UseLanguage(customerInfo.Language);  // the page may have set it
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
  StartJoin([&joinDetails] { return joinDetails; });
}

void Handler::StartJoin(const std::function<std::string()>& joinDetails) {
  if (runner_.Running()) {
    logger::Info("Join already in progress, ignoring new join details");
    return;
  }
  std::string text = joinDetails();
  cancel_.Reset();
  view.ShowStatus(bridge::CheckingStatus());
  // Closing the window is the customer's way to stop the join.
  view.HoldClose(true, [this](const char* why) { CancelJoin(why); });
  // The window keeps reading its record while the join writes its own.
  joinStart_ = customerInfo;
  joinRecord_ = customerInfo;
  auto work = [this, text] {
    outcome_ = services_.joinDetails(joinRecord_, text, *reporter_, cancel_);
    if (outcome_.cancelled) logger::Info("Join cancelled " + outcome_.cause + ": " + cancel_.Why());
  };
  Status started = runner_.Start(work, [this] { FinishJoin(); });
  if (!started) {
    // Without a thread the join still runs, holding the window as it did.
    logger::Error("Join runs on the main loop: " + started.error().text());
    work();
    FinishJoin();
  }
}

void Handler::FinishJoin() {
  MergeRecordChanges(joinStart_, joinRecord_, customerInfo);
  if (outcome_.cancelled) {
    view.HideStatus();
  } else {
    if (!outcome_.ok()) logger::Error("Join stopped before the agent started: " + outcome_.cause);
    const StatusStrip shown =
        outcome_.ok() ? bridge::SuccessStatus() : bridge::FailureStatus(outcome_.failure, outcome_.httpStatus);
    logger::Info("Shown in the window: " + shown.text);  // what the customer was told, for support
    view.ShowStatus(shown);
  }
  outcome_ = {};
  heldOverflow_ = false;
  // What the page sent meanwhile, in the order it came; none of it is a join.
  // An answer goes only to the document that asked for it: a page that has
  // taken its place (a frame may navigate the top) gets nothing.
  for (bridge::HeldQueue::Call& call : held_.TakeAll()) {
    if (call.answers && call.document != view.Document()) {
      logger::Warn("Answer dropped: the page that asked for it has gone: " + call.name);
      continue;
    }
    call.run();
  }
  view.HoldClose(false, {});
}

void Handler::Deliver(const ScriptMessage& message, const Route& route,
                      std::function<void(const ScriptMessage&)> handle) {
  if (!runner_.Running() || route.hold == Hold::AtOnce) return handle(message);
  std::string text = route.use == MessageUse::None ? "" : message.Text(route.use == MessageUse::Secret);
  bridge::HeldQueue::Call call;
  call.name = route.name;
  call.latestOnly = route.hold == Hold::Latest;
  call.answers = route.hold == Hold::Answer;
  call.document = view.Document();
  call.bytes = text.size();
  call.run = [handle = std::move(handle), text = std::move(text)] { handle(HeldMessage(text)); };
  if (held_.Push(std::move(call)) || heldOverflow_) return;
  heldOverflow_ = true;
  logger::Warn("Messages from the page dropped until the join ends: more than " +
               std::to_string(bridge::kHeldMessagesMax) + " messages or " +
               std::to_string(bridge::kHeldBytesMax / 1024) + " KiB held");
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
