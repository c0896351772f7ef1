#include "launcher/webview/offline_page.h"

#include "internal/json/json_text.h"
#include "launcher/paths/paths.h"
#include "launcher/texts/texts.h"

namespace pellora::webview {

std::string OfflinePageAddress() { return "file://" + paths::RESOURCE + "/NoInternetPage.html"; }

std::string OfflineRetryScript(const std::string& mainPageAddress) {
  // A JSON string with U+2028/U+2029 escaped is a valid script string.
  return "window.pelloraSetJoinAddress && window.pelloraSetJoinAddress(" + json::Quoted(mainPageAddress) + ")";
}

std::string OfflineTextsScript() {
  using texts::Tr;
  const std::string language = texts::Language();
  return "window.pelloraSetTexts && window.pelloraSetTexts({\"lang\":" + json::Quoted(language == "en" ? "en" : language) +
         ",\"dir\":" + json::Quoted(texts::RightToLeft() ? "rtl" : "ltr") +
         ",\"title\":" + json::Quoted(Tr("No connection")) +
         ",\"heading\":" + json::Quoted(Tr("No internet connection")) +
         ",\"text\":" +
         json::Quoted(Tr("The support page could not be reached. Check that this computer is connected to the "
                         "internet, then try again.")) +
         ",\"retry\":" + json::Quoted(Tr("Try again")) + "})";
}

}  // namespace pellora::webview
