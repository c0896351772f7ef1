/*
 * Parses one console message from the page and formats it as a log line; callers check the parse
 * status before using the rest.
 */
#include "launcher/bridge/console_relay.h"

#include "internal/json/json_text.h"

namespace pellora::bridge {

ConsoleEntry ParseConsoleMessage(std::string_view text) {
  ConsoleEntry entry;
  auto object = json::ParseObject(text);
  if (!object) {
    entry.parsed = object.error();
    return entry;
  }
  // A missing member stays empty without a warning, while a level of 3 adds one and the line shows
  // empty brackets.
  if (auto m = object->find("message"); m != object->end()) {
    if (m->is_string()) entry.message = m->get<std::string>();
    else entry.warnings.push_back("Log message is not a string: " + json::DefaultText(*m));
  }
  if (auto l = object->find("level"); l != object->end()) {
    if (l->is_string()) entry.level = l->get<std::string>();
    else entry.warnings.push_back("Log level is not a string: " + json::DefaultText(*l));
  }
  return entry;
}

std::string ConsoleLogLine(const ConsoleEntry& entry) {
  return "Console Log from WebView [" + entry.level + "]:: " + entry.message;
}

}  // namespace pellora::bridge
