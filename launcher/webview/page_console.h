#pragma once
// The page's console lines as the launcher prints them on standard output.
// The web engine's own printing is off: it puts the document's address, and
// with it the customer's token, in front of every line.
#include <optional>
#include <string>
#include <string_view>

namespace pellora::webview {

// From one entry of the console capture (page_bridge_scripts.h),
// {"level","text","source","line","column"}, the line
// "<source>:<line>:<column>: CONSOLE <level> <text>" (levels as the engine
// names them: LOG, INFO, WARN, ERROR, DEBUG, JS ERROR), with the source
// address's token redacted and every occurrence of `token` (when not empty)
// anywhere in the line shown as "[REDACTED]". Control characters other than
// tab become blanks, so the line stays one line. nullopt for an entry that is
// no such object.
std::optional<std::string> ConsoleLine(std::string_view entry, std::string_view token);

}  // namespace pellora::webview
