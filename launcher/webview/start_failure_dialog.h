#pragma once
// Why a start cannot go on, shown where a start from the desktop's menu lets
// the customer see it: such a start's standard error reaches no terminal.
#include <string>

namespace pellora::webview {

// Shows `sentence` in a small dialog with a Close button and returns once
// the customer has closed it. Does nothing when standard error is a
// terminal (the customer has read it there), when there is no display or
// when GTK cannot be opened. Returns whether the dialog was shown.
bool ShowStartFailureDialog(const std::string& sentence);

}  // namespace pellora::webview
