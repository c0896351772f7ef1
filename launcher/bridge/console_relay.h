#pragma once
// The page's console, relayed into the launcher's log.
#include <string>
#include <string_view>
#include <vector>

#include "internal/result/result.h"

namespace pellora::bridge {

struct ConsoleEntry {
  Status parsed;                      // "Error parsing session details: %v" on failure
  std::string level;                  // "" unless the member was a string
  std::string message;                // likewise
  std::vector<std::string> warnings;  // "Log message is not a string: %v", ...
};

// Reads {"level": "...", "message": "..."}: exact member names, other members
// ignored, null counts as an empty object.
ConsoleEntry ParseConsoleMessage(std::string_view text);

// "Console Log from WebView [level]:: message"
std::string ConsoleLogLine(const ConsoleEntry& entry);

}  // namespace pellora::bridge
