// The page's console relay: any text the page posts to consoleHandler.
// ParseConsoleMessage must not fault; the level and the message are taken
// only from string members, and the log line is exactly the fixed form.
// Runs in the input are expanded first (support/deep_text.h), so a few bytes
// nest values hundreds of thousands of levels deep.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/support/scratch_dir.h"
#include "fuzz/support/text_target.h"
#include "launcher/bridge/console_relay.h"

using namespace pellora;

namespace {

void CheckConsoleMessage(std::string_view text) {
  bridge::ConsoleEntry entry = bridge::ParseConsoleMessage(text);
  if (!entry.parsed.ok()) {
    if (!entry.level.empty() || !entry.message.empty()) fuzz::Violation("a text that did not parse gave values");
    return;
  }
  if ((!entry.level.empty() || !entry.message.empty()) && text.find('{') == std::string_view::npos)
    fuzz::Violation("values without an object");
  std::string line = bridge::ConsoleLogLine(entry);
  if (line != "Console Log from WebView [" + entry.level + "]:: " + entry.message)
    fuzz::Violation("the console line is not in its fixed form: " + line);
}

}  // namespace

PELLORA_FUZZ_TEXT_TARGET("console_message", fuzz::Runs::Expanded, CheckConsoleMessage)
