#pragma once
// The web view as the run sequence and the page bridge see it. LinuxWebView is
// the real one; tests put a double behind the same interface.
#include <cstdint>
#include <functional>
#include <string>

#include "internal/result/result.h"
#include "launcher/webview/present_outcome.h"

namespace pellora {

class Handler;

// A message the page posted to a bound name. The text is taken out of the
// script value only when a handler asks for it, so handlers that ignore the
// message print nothing.
class ScriptMessage {
 public:
  virtual ~ScriptMessage() = default;
  // The posted text ("" when the page posted no string). Also printed as
  // "Received message from JavaScript: %s", with "[REDACTED]" in place of the
  // text when `secret`.
  virtual std::string Text(bool secret) const = 0;
};

// The launcher's own strip below the page: a short text and, while
// something runs, a progress bar.
struct StatusStrip {
  enum class Bar { None, Fraction, Pulse };
  std::string text;
  Bar bar = Bar::None;
  double fraction = 0;    // 0 to 1, with Bar::Fraction
  bool closable = false;  // shows a close button (a failure the customer reads)
  int hideAfterSeconds = 0;  // > 0: goes away by itself after this long
  bool rightToLeft = false;  // the text's language is written right to left

  bool operator==(const StatusStrip&) const = default;
};

class WebViewInterface {
 public:
  using Callback = std::function<void(const ScriptMessage& message)>;

  virtual ~WebViewInterface() = default;
  virtual Status BindFunction(const std::string& name, Callback callback) = 0;
  virtual void Eval(const std::string& script) = 0;
  virtual Status Initialize() = 0;
  virtual void LoadURL(const std::string& url) = 0;
  // Shows the window and runs the main loop until the window is closed.
  // A fault raised inside a toolkit callback is caught there, ends the loop,
  // and is rethrown from Run() so the run guard reports it.
  virtual void Run() = 0;
  virtual void SetHandler(Handler* handler) = 0;
  virtual void setTitle(const std::string& title) = 0;

  // Shows (or replaces) the strip; hides it. Main-loop thread only.
  virtual void ShowStatus(const StatusStrip& strip) = 0;
  virtual void HideStatus() = 0;
  // Has `task` run on the main loop soon, after the tasks asked for before
  // it. Callable from any thread.
  virtual void RunOnMainLoop(std::function<void()> task) = 0;
  // While held, closing the window only hides it and runs `onClose` (once)
  // with why it closed; the main loop ends when the hold is released.
  // Main-loop thread only.
  virtual void HoldClose(bool hold, std::function<void(const char* why)> onClose) = 0;
  // Closes the window as the window manager's close button does; `why` (a
  // literal) goes to a held close. Main-loop thread only.
  virtual void Close(const char* why) = 0;
  // Brings the window to the front, with the launch token of the start that
  // asked ("" for none), unless it is gone or closed while held; `done` gets
  // what happened, on the main loop, once the desktop has had its say.
  // Main-loop thread only.
  virtual void Present(const std::string& launchToken, std::function<void(PresentOutcome)> done) = 0;
  // Which document the top of the view shows: changes with every document
  // the main frame commits, so an answer held for one page never reaches the
  // next. Main-loop thread only.
  virtual std::uint64_t Document() const = 0;
  // What opens an address in the customer's browser: links the customer
  // clicks to pages outside the service go there instead of into the window.
  virtual void SetBrowserOpener(std::function<void(const std::string&)> open) = 0;
};

}  // namespace pellora
