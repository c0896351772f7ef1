#include "launcher/webview/offline_page.h"

#include "internal/json/json_text.h"
#include "launcher/paths/paths.h"

namespace pellora::webview {

std::string OfflinePageAddress() { return "file://" + paths::RESOURCE + "/NoInternetPage.html"; }

std::string OfflineRetryScript(const std::string& mainPageAddress) {
  // A JSON string with U+2028/U+2029 escaped is a valid script string.
  return "window.pelloraSetJoinAddress && window.pelloraSetJoinAddress(" + json::Quoted(mainPageAddress) + ")";
}

}  // namespace pellora::webview
