#pragma once
// The web view host: one fixed-size GTK 3 window holding one WebKitGTK web
// view, with the toolkit opened at run time.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "internal/customerrecord/customer_info.h"
#include "launcher/webview/fault_trap.h"
#include "launcher/webview/page_trust.h"
#include "launcher/webview/progress_strip.h"
#include "launcher/webview/toolkit_loader.h"
#include "launcher/webview/toolkit_symbols.h"
#include "launcher/webview/webview_interface.h"

namespace pellora {

// One class over seven files, by concern:
//   linux_webview.cpp      construction, Initialize, Run, SetHandler, setTitle and the window's own
//                          signals (onDestroy, onWindowState, onContextMenu, onKeyPress)
//   page_loading.cpp       LoadURL and the load signals: LoadChangedSignal, connectLoadFailedHandler,
//                          onLoadChanged / loadChanged, onLoadFailed / loadFailed, onLoadSuccess, currentUri
//   script_bridge.cpp      BindFunction, Eval, evaluateJavascript, ExtractJsValue, addPageScripts, and the
//                          script and console channels: onScriptMessage / scriptMessage,
//                          connectConsoleChannel, onConsoleMessage / consoleMessage
//   navigation_policy.cpp  decideNavigation, refuseForeignPage
//   download_refusal.cpp   connectDownloadRefusal, onDecidePolicy, onDownloadStarted
//   window_present.cpp     Present, finishPresent, onFocusIn, onPresentWatch
//   window_status.cpp      ShowStatus, HideStatus, RunOnMainLoop, HoldClose, Close, closeAsked,
//                          onDeleteEvent, onMainLoopTask
class LinuxWebView : public WebViewInterface {
 public:
  explicit LinuxWebView(CustomerInfo& record);
  LinuxWebView(const LinuxWebView&) = delete;
  LinuxWebView& operator=(const LinuxWebView&) = delete;

  Status BindFunction(const std::string& name, Callback callback) override;
  void Eval(const std::string& script) override;
  Status Initialize() override;
  void LoadURL(const std::string& url) override;
  void Run() override;
  void SetHandler(Handler* handler) override;
  void setTitle(const std::string& title) override;
  void Present(const std::string& launchToken, std::function<void(PresentOutcome)> done) override;
  void ShowStatus(const StatusStrip& strip) override;
  void HideStatus() override;
  void RunOnMainLoop(std::function<void()> task) override;
  void HoldClose(bool hold, std::function<void(const char*)> onClose) override;
  void Close(const char* why) override;
  std::uint64_t Document() const override { return document_; }
  void SetBrowserOpener(std::function<void(const std::string&)> open) override { openInBrowser_ = std::move(open); }

  // The text a script message carries; "" when it is no string.
  std::string ExtractJsValue(toolkit::WebKitJavascriptResult* result, bool secret);
  // Evaluation without Eval's handle test: logs "Invalid Webview instance"
  // when there is no host or web view.
  static void evaluateJavascript(LinuxWebView* host, const std::string& script);

 private:
  struct Binding {
    LinuxWebView* host;
    std::string name;
    Callback callback;
  };

  // Captureless trampolines: the toolkit calls these with the host (or a
  // binding of it) as user data, and each runs its handler under the trap.
  static void onDestroy(toolkit::GtkWidget* widget, toolkit::gpointer data);
  static toolkit::gboolean onDeleteEvent(toolkit::GtkWidget* widget, void* event, toolkit::gpointer data);
  static toolkit::gboolean onMainLoopTask(toolkit::gpointer data);
  static toolkit::gboolean onPresentWatch(toolkit::gpointer data);
  static toolkit::gboolean onWindowState(toolkit::GtkWidget* widget, toolkit::GdkEventWindowState* event,
                                         toolkit::gpointer data);
  static toolkit::gboolean onFocusIn(toolkit::GtkWidget* widget, void* event, toolkit::gpointer data);
  static toolkit::gboolean onContextMenu(toolkit::WebKitWebView* view, void* menu, void* event, void* hit,
                                         toolkit::gpointer data);
  static toolkit::gboolean onKeyPress(toolkit::GtkWidget* widget, toolkit::GdkEventKeyHead* event,
                                      toolkit::gpointer data);
  static void onLoadChanged(toolkit::WebKitWebView* view, int loadEvent, toolkit::gpointer data);
  static toolkit::gboolean onLoadFailed(toolkit::WebKitWebView* view, int loadEvent, const char* failingUri,
                                        toolkit::GError* error, toolkit::gpointer data);
  static void onScriptMessage(toolkit::WebKitUserContentManager* manager, toolkit::WebKitJavascriptResult* result,
                              toolkit::gpointer data);
  static void onConsoleMessage(toolkit::WebKitUserContentManager* manager, toolkit::WebKitJavascriptResult* result,
                               toolkit::gpointer data);
  static toolkit::gboolean onDecidePolicy(toolkit::WebKitWebView* view, toolkit::WebKitPolicyDecision* decision,
                                          int decisionType, toolkit::gpointer data);
  static void onDownloadStarted(toolkit::WebKitWebContext* context, toolkit::WebKitDownload* download,
                                toolkit::gpointer data);

  toolkit::gulong LoadChangedSignal();
  toolkit::gulong connectLoadFailedHandler();
  void loadChanged(int loadEvent);
  bool loadFailed(int loadEvent, const std::string& failingUri, bool cancelled);
  void onLoadSuccess(const std::string& address);
  void scriptMessage(const Binding& binding, toolkit::WebKitJavascriptResult* result);
  void consoleMessage(toolkit::WebKitJavascriptResult* result);
  // The console channel and the refusal of downloads, set up with the view.
  void connectConsoleChannel();
  void connectDownloadRefusal();
  // Navigation decisions (navigation_policy.cpp): true when decided here.
  bool decideNavigation(toolkit::WebKitPolicyDecision* decision, int decisionType);
  bool refuseForeignPage(toolkit::WebKitPolicyDecision* decision);
  // The page scripts of page_bridge_scripts.h, for the names bound so far;
  // added once, before the first load.
  void addPageScripts();
  std::string currentUri() const;
  // Ends the present that is being watched, if any, with `outcome`.
  void finishPresent(PresentOutcome outcome);

  toolkit::WebKitWebView* Handle = nullptr;
  CustomerInfo* customerInfo;
  toolkit::GtkWidget* Window = nullptr;
  webview::ToolkitLibraries libraries_;  // what the tk_ pointers point into
  Handler* handler = nullptr;
  std::string url;
  bool mainPageFailed = false;

  std::vector<std::unique_ptr<Binding>> bindings_;  // user data of the script handlers
  std::vector<std::string> boundNames_;              // registered in the launcher's script world
  bool pageScriptsAdded_ = false;
  webview::PageTrust pageTrust_;
  std::uint64_t document_ = 0;  // main-frame commits so far
  std::function<void(const std::string&)> openInBrowser_;
  bool inMainLoop_ = false;
  bool windowGone_ = false;  // destroyed: nothing may present it any more
  webview::FaultTrap trap_;
  webview::ProgressStrip strip_;
  bool holdClose_ = false;     // a join runs: a close only hides the window
  bool closePending_ = false;  // closed while held: destroyed when released
  // Presents waiting to see whether the desktop activates the window.
  std::vector<std::function<void(PresentOutcome)>> presentDone_;
  int presentChecks_ = 0;
  toolkit::guint presentWatch_ = 0;
  std::function<void(const char*)> onHeldClose_;
  // A close asked for: true when the window stays until the hold ends.
  bool closeAsked(const char* why);
};

std::unique_ptr<WebViewInterface> NewWebView(CustomerInfo& record);

}  // namespace pellora
