#pragma once
// The local page shown when the join page cannot be loaded.
#include <string>

namespace pellora::webview {

// "file://" + RESOURCE + "/NoInternetPage.html".
std::string OfflinePageAddress();

// The script that gives the loaded offline page the join page's address for
// its Try again button.
std::string OfflineRetryScript(const std::string& mainPageAddress);

// The script that shows the offline page's texts in the customer's
// language (and right to left where that language is written so).
std::string OfflineTextsScript();

}  // namespace pellora::webview
