#pragma once
// Which document shown in the view may use the script functions: one of the
// join page's origin, or of the origin where a load of the join page's own
// address ended after redirects that stayed on https (the service may send
// its join page on to another host of its own). A page the customer or the
// page navigates to elsewhere is never trusted, and neither is a document
// until it has been committed: the check looks at the document shown, not at
// a load still under way.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/webview/page_origin.h"

namespace pellora::webview {

class PageTrust {
 public:
  // The join page's address; its origin is trusted from now on.
  void SetJoinPage(std::string address);

  // The next load is one of the join page's address: the launcher's own
  // load of it, or the offline page's Try again. (When a load starts the
  // view still names the page it leaves, so the address it goes to cannot
  // be read there.)
  void JoinPageRequested();

  // Events of a load of the main frame; the view's address at a redirect
  // and at the commit.
  void LoadStarted();
  void LoadRedirected(std::string_view address);
  void LoadCommitted(std::string_view address);

  // True when the committed document, and the view's address now, have a
  // trusted origin.
  bool Trusts(std::string_view currentAddress) const;

  // Whether the top of the view may show a document from `address`: one of
  // a trusted origin, or whatever the launcher's own load of the join page
  // ends at (shown, though trusted only on https). Anything else a page or
  // a frame sends the top to is refused.
  bool MayShow(std::string_view address) const;
  // Whether `address` is an http or https address outside the trusted origins.
  bool IsForeign(std::string_view address) const;

 private:
  bool IsTrusted(const std::optional<Origin>& origin) const;

  std::string joinPage_;
  std::vector<Origin> trusted_;
  bool joinPageRequested_ = false;
  bool joinPageLoad_ = false;      // a load of the join page's address, on https so far
  bool launcherLoad_ = false;      // a load of the join page's address, whatever its redirects
  std::optional<Origin> shown_;    // the committed document's origin
};

}  // namespace pellora::webview
