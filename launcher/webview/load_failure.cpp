#include "launcher/webview/load_failure.h"

namespace pellora::webview {

LoadFailureAction OnLoadFailure(const std::string& failingUri, const std::string& mainPage, bool cancelled) {
  if (failingUri.compare(0, mainPage.size(), mainPage) != 0) return LoadFailureAction::EngineHandles;
  if (cancelled) return LoadFailureAction::EngineHandles;
  return LoadFailureAction::ShowOfflinePage;
}

}  // namespace pellora::webview
