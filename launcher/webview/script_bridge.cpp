// Binding script functions, taking the text out of a script message, and
// evaluating scripts in the page.
#include <iostream>

#include "launcher/webview/linux_webview.h"
#include "launcher/webview/page_bridge_scripts.h"
#include "launcher/webview/page_console.h"
#include "internal/logger/logger.h"

namespace pellora {

using namespace toolkit;

namespace {

// A message as the handlers see it: the text is taken out only on request.
class JsMessage : public ScriptMessage {
 public:
  // Borrows the host and the result without owning either, so a message is usable only during the
  // callback it is handed to.
  JsMessage(LinuxWebView& host, WebKitJavascriptResult* result) : host_(host), result_(result) {}
  std::string Text(bool secret) const override { return host_.ExtractJsValue(result_, secret); }

 private:
  LinuxWebView& host_;
  WebKitJavascriptResult* result_;
};

// Without script worlds every frame of the page, of whatever origin, could
// post to the script functions, and nothing tells the frames apart.
bool CanKeepFramesOut() {
  // Tests the two toolkit functions for presence, not a version number; both are needed, one to
  // receive in a separate world and one to inject scripts there.
  return tk_webkit_user_content_manager_register_script_message_handler_in_world && tk_webkit_user_script_new_for_world;
}

constexpr const char* kNoScriptWorlds =
    "this WebKitGTK cannot keep frames inside the page away from the script functions: "
    "install WebKitGTK 2.22 or later";

// A null world means the page's own. Injection at document start puts the script in place before
// the page's scripts run.
void AddScript(WebKitUserContentManager* manager, const std::string& source, int frames, const char* world) {
  WebKitUserScript* script =
      world ? tk_webkit_user_script_new_for_world(source.c_str(), frames, webview::kAtDocumentStart, world, nullptr,
                                                  nullptr)
            : tk_webkit_user_script_new(source.c_str(), frames, webview::kAtDocumentStart, nullptr, nullptr);
  if (!script) return;
  tk_webkit_user_content_manager_add_script(manager, script);
  tk_webkit_user_script_unref(script);  // the manager keeps its own reference
}

// A script value's text, without the line the script functions print.
std::string StringOf(WebKitJavascriptResult* result) {
  JSCValue* value = result ? tk_webkit_javascript_result_get_js_value(result) : nullptr;
  if (!value || !tk_jsc_value_is_string(value)) return "";
  // WebKit hands over a newly allocated string, so it is copied and then released with g_free.
  char* raw = tk_jsc_value_to_string(value);
  if (!raw) return "";
  std::string text(raw);
  tk_g_free(raw);
  return text;
}

}  // namespace

// Call this before addPageScripts, which writes the names bound so far into the page's scripts; a
// name bound later gets no entry there.
Status LinuxWebView::BindFunction(const std::string& name, Callback callback) {
  if (!Handle) return Error("WebView handle is not initialized");
  WebKitUserContentManager* manager = tk_webkit_web_view_get_user_content_manager(Handle);
  if (!manager) return Error("failed to get user content manager");

  std::cout << "Binding function: " << name << std::endl;
  if (!CanKeepFramesOut()) return Error("failed to bind function: " + name + ": " + kNoScriptWorlds);
  // The signal keeps a raw pointer to the binding. Each one is allocated separately, so its
  // address stays the same when the vector grows, and it remains in the list even if the
  // registration below is refused.
  bindings_.push_back(std::make_unique<Binding>(Binding{this, name, std::move(callback)}));
  // The part after "::" is the signal's detail, which limits the handler to messages posted to
  // this name. It is connected before the name is registered, so no message can arrive without a
  // handler.
  const std::string signal = "script-message-received::" + name;
  tk_g_signal_connect_data(manager, signal.c_str(), reinterpret_cast<GCallback>(&LinuxWebView::onScriptMessage),
                           bindings_.back().get(), nullptr, 0);
  // Registered in the launcher's own script world: the page reaches the
  // name only through the top frame's scripts (page_bridge_scripts.h).
  if (!tk_webkit_user_content_manager_register_script_message_handler_in_world(manager, name.c_str(),
                                                                               webview::kBridgeWorld))
    return Error("failed to bind function: " + name);
  // Reached only after a successful registration, so the page gets no entry for a name that
  // nothing receives.
  boundNames_.push_back(name);
  std::cout << "Binding function: " << name << " done" << std::endl;
  return {};
}

// The console name is registered in the same world as the script functions but is not added to
// boundNames_, so it gets no entry among the page's message handlers. A failure here is logged and
// costs only the console lines.
void LinuxWebView::connectConsoleChannel() {
  if (!CanKeepFramesOut()) {
    logger::Error(std::string("Script functions unavailable: ") + kNoScriptWorlds);
    return;
  }
  WebKitUserContentManager* manager = tk_webkit_web_view_get_user_content_manager(Handle);
  if (!manager) return;
  const std::string signal = std::string("script-message-received::") + webview::kConsoleName;
  tk_g_signal_connect_data(manager, signal.c_str(), reinterpret_cast<GCallback>(&LinuxWebView::onConsoleMessage),
                           this, nullptr, 0);
  if (!tk_webkit_user_content_manager_register_script_message_handler_in_world(manager, webview::kConsoleName,
                                                                               webview::kBridgeWorld))
    logger::Error("The page's console cannot be shown: its channel was refused");
}

void LinuxWebView::addPageScripts() {
  if (pageScriptsAdded_ || !CanKeepFramesOut()) return;
  WebKitUserContentManager* manager = tk_webkit_web_view_get_user_content_manager(Handle);
  if (!manager) return;
  // Set only once the manager is at hand, so a call that came too early can be repeated, while a
  // second successful call would inject every script twice.
  pageScriptsAdded_ = true;
  // The scripts work in pairs: one in the page's world hands a call or console entry over, and its
  // partner in the launcher's world posts it on. Both halves of a pair must cover the same frames.
  AddScript(manager, webview::PageHandlersScript(boundNames_), webview::kTopFrame, nullptr);
  AddScript(manager, webview::BridgeRelayScript(boundNames_), webview::kTopFrame, webview::kBridgeWorld);
  AddScript(manager, webview::ConsoleCaptureScript(), webview::kAllFrames, nullptr);
  AddScript(manager, webview::ConsoleRelayScript(), webview::kAllFrames, webview::kBridgeWorld);
}

void LinuxWebView::onConsoleMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* host = static_cast<LinuxWebView*>(data);
  host->trap_.Guard([&] { host->consoleMessage(result); });
}

void LinuxWebView::consoleMessage(WebKitJavascriptResult* result) {
  // The text comes from StringOf because ExtractJsValue would print the raw entry before the token
  // is hidden. Without customer details the token is empty and ConsoleLine hides only what it
  // redacts in the source address. An entry that is no JSON object prints nothing.
  const auto line = webview::ConsoleLine(StringOf(result), customerInfo ? customerInfo->PelloraToken : "");
  if (line) std::cout << *line << std::endl;
}

void LinuxWebView::onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  // The data here is the binding and not the host, as BindFunction connected it; the host is
  // reached through it.
  auto* binding = static_cast<Binding*>(data);
  binding->host->trap_.Guard([&] { binding->host->scriptMessage(*binding, result); });
}

void LinuxWebView::scriptMessage(const Binding& binding, WebKitJavascriptResult* result) {
  // Only the join page may store details, read secrets or start a session;
  // any other page shown in the view (the offline page, a page a link led
  // to) gets nothing.
  if (!pageTrust_.Trusts(currentUri())) {
    logger::Warn("Script message from untrusted page ignored: " + binding.name);
    return;
  }
  // Made only after the trust check, so an ignored message is neither read nor printed. It lives
  // on the stack, so the callback must not keep a reference to it.
  JsMessage message(*this, result);
  binding.callback(message);
}

std::string LinuxWebView::ExtractJsValue(WebKitJavascriptResult* result, bool secret) {
  if (!result) {
    logger::Error("Failed to get JavaScript result");
    return "";
  }
  JSCValue* value = tk_webkit_javascript_result_get_js_value(result);
  if (!value || !tk_jsc_value_is_string(value)) return "";
  char* raw = tk_jsc_value_to_string(value);
  if (!raw) {
    logger::Error("Failed to convert JS value to string");
    return "";
  }
  std::string text(raw);
  tk_g_free(raw);
  // The text is the page's: it may carry the customer's details or whatever
  // the page chose to send, so only its size is shown.
  std::cout << "Received message from JavaScript: "
            << (secret ? std::string("[REDACTED]") : std::to_string(text.size()) + " bytes") << std::endl;
  return text;
}

void LinuxWebView::evaluateJavascript(LinuxWebView* host, const std::string& script) {
  if (!host || !host->Handle) {
    logger::Error("Invalid Webview instance");
    return;
  }
  // The script's text is left out of the log, because the offline page's retry script is built
  // from the join page's address, which is redacted wherever it is logged here.
  logger::Debug("Evaluate called");
  // The length of -1 means that the script ends at its null character. The call returns before the
  // script has run, and with no callback given its result and errors are dropped. The null world
  // name selects the page's own world.
  tk_webkit_web_view_evaluate_javascript(host->Handle, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                         nullptr);
}

void LinuxWebView::Eval(const std::string& script) {
  if (!Handle) {
    logger::Error("WebView handle is not initialized");
    return;
  }
  // The page's answers carry the record's data: only the join page on top
  // may have them, whatever page asked.
  if (!pageTrust_.Trusts(currentUri())) {
    logger::Warn("Answer not sent: the page shown is not the join page");
    return;
  }
  evaluateJavascript(this, script);
}

}  // namespace pellora
