#pragma once
// What a failed load leads to.
#include <string>

namespace pellora::webview {

enum class LoadFailureAction {
  EngineHandles,    // the engine's own handling (its error page, or nothing for a cancelled load)
  ShowOfflinePage,  // the join page could not be loaded
};

// WebKitGTK's WEBKIT_NETWORK_ERROR_CANCELLED.
constexpr int kNetworkErrorCancelled = 302;

// A failure of an address that begins with the main page address shows the
// offline page, unless the load was only cancelled (a newer load replaced it,
// as when the page navigates before it has finished loading): that is no
// sign of being offline, and the offline page would cancel the newer load.
LoadFailureAction OnLoadFailure(const std::string& failingUri, const std::string& mainPage, bool cancelled);

}  // namespace pellora::webview
