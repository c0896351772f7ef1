// Refusing downloads: the join page never needs one, and the engine would
// save any file a page or a frame in it offers into the customer's download
// folder, replacing files of the same name.
#include "launcher/webview/address_redaction.h"
#include "launcher/webview/linux_webview.h"
#include "launcher/webview/page_storage.h"
#include "internal/logger/logger.h"

namespace pellora {

using namespace toolkit;

namespace {

// WEBKIT_POLICY_DECISION_TYPE_RESPONSE
constexpr int kResponseDecision = 2;

std::string RequestAddress(WebKitURIRequest* request) {
  const char* uri = request ? tk_webkit_uri_request_get_uri(request) : nullptr;
  return webview::RedactToken(uri ? uri : "");
}

}  // namespace

void LinuxWebView::connectDownloadRefusal() {
  tk_g_signal_connect_data(Handle, "decide-policy", reinterpret_cast<GCallback>(&LinuxWebView::onDecidePolicy), this,
                           nullptr, 0);
  WebKitWebContext* context = webview::PageContext();
  if (!context) {
    logger::Error("Downloads cannot be refused: this WebKitGTK has no default web context");
    return;
  }
  tk_g_signal_connect_data(context, "download-started", reinterpret_cast<GCallback>(&LinuxWebView::onDownloadStarted),
                           this, nullptr, 0);
}

gboolean LinuxWebView::onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, int decisionType,
                                      gpointer data) {
  auto* host = static_cast<LinuxWebView*>(data);
  return host->trap_.Guard<gboolean>(0, [&]() -> gboolean {
    // Where the top of the window may go is decided first (navigation_policy.cpp).
    if (decisionType != kResponseDecision) return host->decideNavigation(decision, decisionType) ? 1 : 0;
    if (host->refuseForeignPage(decision)) return 1;
    // A response the engine can show goes on as usual; should it still turn
    // into a download (an attachment), the download is cancelled as it starts.
    if (tk_webkit_response_policy_decision_is_mime_type_supported(decision)) return 0;
    logger::Warn("Download refused: " + RequestAddress(tk_webkit_response_policy_decision_get_request(decision)));
    tk_webkit_policy_decision_ignore(decision);
    return 1;
  });
}

void LinuxWebView::onDownloadStarted(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  auto* host = static_cast<LinuxWebView*>(data);
  // Cancelled before anything is written, whatever the fault trap says.
  tk_webkit_download_cancel(download);
  host->trap_.Guard(
      [&] { logger::Warn("Download refused: " + RequestAddress(tk_webkit_download_get_request(download))); });
}

}  // namespace pellora
