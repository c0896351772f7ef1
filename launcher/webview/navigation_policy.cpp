// Keeping the top of the window on the support service's pages: a frame or
// a page script cannot send it elsewhere, and a link the customer clicks to
// a page outside the service opens in the customer's browser.
#include "launcher/webview/address_redaction.h"
#include "launcher/webview/linux_webview.h"
#include "launcher/webview/offline_page.h"
#include "launcher/webview/same_address.h"
#include "internal/logger/logger.h"

namespace pellora {

using namespace toolkit;

namespace {

// WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION; WEBKIT_NAVIGATION_TYPE_LINK_CLICKED.
constexpr int kNewWindowDecision = 1;
constexpr int kLinkClicked = 0;

std::string AddressOf(WebKitURIRequest* request) {
  const char* uri = request && tk_webkit_uri_request_get_uri ? tk_webkit_uri_request_get_uri(request) : nullptr;
  return uri ? uri : "";
}

}  // namespace

bool LinuxWebView::decideNavigation(WebKitPolicyDecision* decision, int decisionType) {
  if (!tk_webkit_navigation_policy_decision_get_navigation_action || !tk_webkit_navigation_action_get_request ||
      !tk_webkit_navigation_action_get_navigation_type || !tk_webkit_navigation_action_is_user_gesture)
    return false;
  WebKitNavigationAction* action = tk_webkit_navigation_policy_decision_get_navigation_action(decision);
  if (!action) return false;
  const std::string address = AddressOf(tk_webkit_navigation_action_get_request(action));
  const bool clicked = tk_webkit_navigation_action_get_navigation_type(action) == kLinkClicked &&
                       tk_webkit_navigation_action_is_user_gesture(action);
  // The window has no second window; a foreign page the customer clicked
  // is theirs to read, in their own browser.
  const bool toBrowser = clicked && pageTrust_.IsForeign(address);
  if (!toBrowser && decisionType != kNewWindowDecision) return false;
  tk_webkit_policy_decision_ignore(decision);
  if (!toBrowser) {
    logger::Warn("New window refused: " + webview::RedactToken(address));
  } else if (openInBrowser_) {
    logger::Info("Link opened in the browser: " + webview::RedactToken(address));
    openInBrowser_(address);
  } else {
    logger::Warn("Link not opened: nothing opens the browser here: " + webview::RedactToken(address));
  }
  return true;
}

bool LinuxWebView::refuseForeignPage(WebKitPolicyDecision* decision) {
  if (!tk_webkit_response_policy_decision_is_main_frame_main_resource ||
      !tk_webkit_response_policy_decision_is_main_frame_main_resource(decision))
    return false;
  const std::string address = AddressOf(tk_webkit_response_policy_decision_get_request(decision));
  if (pageTrust_.MayShow(address) || webview::SameAddress(address, webview::OfflinePageAddress())) return false;
  // Refused before anything is shown: the page on top stays as it was.
  logger::Warn("Page refused: the window shows only the support service's pages: " + webview::RedactToken(address));
  tk_webkit_policy_decision_ignore(decision);
  return true;
}

}  // namespace pellora
