// Recording the join page's address, following every load in the log, and
// the offline page when the join page cannot be loaded.
#include "launcher/webview/address_redaction.h"
#include "launcher/webview/linux_webview.h"
#include "launcher/webview/load_failure.h"
#include "launcher/webview/offline_page.h"
#include "launcher/webview/same_address.h"
#include "internal/logger/logger.h"

namespace pellora {

using namespace toolkit;

namespace {

// The numbers are those of WebKitLoadEvent, because load-changed delivers its stage as a plain int
// that loadChanged switches on.
enum LoadEvent { kStarted = 0, kRedirected = 1, kCommitted = 2, kFinished = 3 };

}  // namespace

// Records the address and has its origin trusted; it starts no load. loadFailed later compares
// failures with url, and the offline page's retry script is built from it, so it must be set
// before either is reached.
void LinuxWebView::LoadURL(const std::string& address) {
  url = address;
  pageTrust_.SetJoinPage(address);
  if (!Handle) logger::Error("WebView handle is not initialized");
}

gulong LinuxWebView::LoadChangedSignal() {
  return tk_g_signal_connect_data(Handle, "load-changed", reinterpret_cast<GCallback>(&LinuxWebView::onLoadChanged),
                                  this, nullptr, 0);
}

gulong LinuxWebView::connectLoadFailedHandler() {
  return tk_g_signal_connect_data(Handle, "load-failed", reinterpret_cast<GCallback>(&LinuxWebView::onLoadFailed),
                                  this, nullptr, 0);
}

// GLib calls a plain function, so the host travels as the signal's data pointer. The work runs
// inside trap_.Guard.
void LinuxWebView::onLoadChanged(WebKitWebView*, int loadEvent, gpointer data) {
  auto* host = static_cast<LinuxWebView*>(data);
  host->trap_.Guard([&] { host->loadChanged(loadEvent); });
}

gboolean LinuxWebView::onLoadFailed(WebKitWebView*, int loadEvent, const char* failingUri, GError* error,
                                    gpointer data) {
  auto* host = static_cast<LinuxWebView*>(data);
  const std::string uri = failingUri ? failingUri : "";
  // Error codes are numbered separately in each GError domain, so the code counts as a
  // cancellation only together with WebKit's network domain. The quark function is tested before
  // it is called.
  const bool cancelled = error && tk_webkit_network_error_quark &&
                         error->domain == tk_webkit_network_error_quark() &&
                         error->code == webview::kNetworkErrorCancelled;
  // Returning 1 tells WebKit that the failure has been dealt with, so it shows no error page of
  // its own; 0 leaves the failure to it.
  return host->trap_.Guard<gboolean>(0,
                                     [&]() -> gboolean { return host->loadFailed(loadEvent, uri, cancelled) ? 1 : 0; });
}

// An absent handle and a view without an address both give the empty string. The text is copied
// because WebKit owns the returned pointer.
std::string LinuxWebView::currentUri() const {
  const char* uri = Handle ? tk_webkit_web_view_get_uri(Handle) : nullptr;
  return uri ? std::string(uri) : std::string();
}

void LinuxWebView::loadChanged(int loadEvent) {
  switch (loadEvent) {
    case kStarted:
      logger::Debug("Load started");
      mainPageFailed = false;
      // The offline page leaves only for the join page (its Try again).
      if (webview::SameAddress(currentUri(), webview::OfflinePageAddress())) pageTrust_.JoinPageRequested();
      pageTrust_.LoadStarted();
      break;
    case kRedirected:
      logger::Debug("Load redirected");
      pageTrust_.LoadRedirected(currentUri());
      break;
    case kCommitted:
      logger::Debug("Load committed");
      ++document_;
      pageTrust_.LoadCommitted(currentUri());
      break;
    case kFinished: {
      const std::string address = currentUri();
      logger::Info("Load finished: " + webview::RedactToken(address));
      if (mainPageFailed) {
        logger::Info("Ignoring load finished due to previous main page failure");
        mainPageFailed = false;
        break;
      }
      onLoadSuccess(address);
      // The offline page's Try again button needs the join page's address;
      // its texts come in the customer's language.
      if (webview::SameAddress(address, webview::OfflinePageAddress()))
        evaluateJavascript(this, webview::OfflineRetryScript(url) + ";" + webview::OfflineTextsScript());
      break;
    }
    default:
      break;
  }
}

bool LinuxWebView::loadFailed(int loadEvent, const std::string& failingUri, bool cancelled) {
  logger::Error("Load failed - Event: " + std::to_string(loadEvent) + ", URI: " + webview::RedactToken(failingUri));
  if (webview::OnLoadFailure(failingUri, url, cancelled) == webview::LoadFailureAction::EngineHandles) {
    if (cancelled) logger::Info("Load cancelled by a newer load: no fallback page");
    return false;
  }

  // Set before the fallback is requested, so that the finished event still due for the failed load
  // is recognised in loadChanged.
  mainPageFailed = true;
  const std::string fallback = webview::OfflinePageAddress();
  logger::Info("Loading fallback page: " + fallback);
  tk_webkit_web_view_load_uri(Handle, fallback.c_str());
  return true;
}

void LinuxWebView::onLoadSuccess(const std::string& address) {
  logger::Info("Successfully loaded: " + webview::RedactToken(address));
}

}  // namespace pellora
