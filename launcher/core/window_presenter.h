#pragma once
// Serving a second start's request for the window from the instance socket's
// thread: the window lives on the toolkit's thread, so the request goes to
// the main loop and the answer comes back from there.
#include <chrono>
#include <optional>
#include <string>

#include "launcher/webview/present_outcome.h"
#include "launcher/webview/webview_interface.h"

namespace pellora::core {

// Has `view` present itself with `launchToken` on its main loop and waits up
// to `within` for what happened; nothing when the loop did not answer in time
// (busy, or already ended).
std::optional<PresentOutcome> PresentOnMainLoop(WebViewInterface& view, const std::string& launchToken,
                                                std::chrono::milliseconds within);

}  // namespace pellora::core
